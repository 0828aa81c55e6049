// The names Quillon gives a PE image's facts, in one table: machines, hardening flags, image
// kinds, where code runs. The command line's options check what a user asks for against the
// same lists the output is written from. Stateless, constant data; any thread may call these.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

struct ImageMachine;
struct ImageFlags;
enum class ImageKind : std::uint8_t;
enum class RunsAs : std::uint8_t;

// "x86", "x64", "arm", "arm64", "ia64", "arm64ec" (x64 + hybrid), "arm64x" (ARM64 + hybrid),
// otherwise "0x" and four lowercase hex digits.
std::string MachineName(ImageMachine machine);
// Every name MachineName gives for a known machine, in the order above.
std::span<const std::string_view> KnownMachineNames();
// A known machine's name, or "0x" and four lowercase hex digits.
bool IsMachineName(std::string_view name);

// The names of the flags that are set, in this order: "aslr", "high_entropy_va", "dep",
// "cfg", "force_integrity", "no_seh".
std::vector<std::string> FlagNames(const ImageFlags& flags);
std::span<const std::string_view> KnownFlagNames();  // all of them, in that order
bool IsFlagName(std::string_view name);

// "exe", "dll", "driver", "efi".
const char* ImageKindName(ImageKind kind);

// "32", "64", "any".
std::string_view RunsAsName(RunsAs runsAs);

}  // namespace quillon
