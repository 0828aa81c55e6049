// The image inspection: what a PE image's headers tell beyond the probe's bit width (the
// machine it was built for, the .NET runtime header's flags, and where its code runs on
// 64-bit Windows). The command line asks for it; the window's scan never does, so the probe
// (VEL_DLL_Utils.h) keeps its few reads. The caller owns the file: InspectImage opens and
// closes it, InspectOpenImage only reads a file the caller opened and keeps open for the
// call. Stateless, safe to call from any thread. Reads are read-only and bounded by the
// file's size; nothing throws, and a header that is cut short or points outside the file
// gives what could be read. What is read, and how, is the PE model's (pe/pe_model.h); the
// names written for these facts are pe/pe_names.h's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "pe/VEL_DLL_Utils.h"
#include "pe/pe_names.h"

namespace quillon {

// The COFF header's machine field, and whether the load configuration carries hybrid
// (CHPE) metadata, which is only looked for in x64 and ARM64 PE32+ images.
struct ImageMachine {
  std::uint16_t code = 0;
  bool hybrid = false;
  friend bool operator==(const ImageMachine&, const ImageMachine&) = default;
};

// The CLR header's Flags word. 32BITREQUIRED and 32BITPREFERRED form one two-bit field
// (corhdr.h): the first alone means x86 only, both mean "any CPU, 32-bit preferred"; so the
// readings below are what the loader makes of them, not the bits one by one.
struct ClrFlags {
  std::uint32_t raw = 0;
  bool IlOnly() const { return (raw & 0x1u) != 0; }
  bool Requires32Bit() const { return (raw & 0x20002u) == 0x2u; }
  bool Prefers32Bit() const { return (raw & 0x20002u) == 0x20002u; }
  friend bool operator==(const ClrFlags&, const ClrFlags&) = default;
};

// Where the file's code runs on 64-bit Windows.
enum class RunsAs : std::uint8_t {
  Bits32,  // native PE32 (mixed-mode assemblies too), x86-only or 32-bit-preferring EXE
  Bits64,  // PE32+, or an IL-only PE32 EXE without a 32-bit wish
  Any,     // an IL-only PE32 library that does not require 32-bit: loads into either
};

struct ImageInspection {
  TImageKind kind = ikUnknown;          // the probe's verdict, from the same reads
  std::optional<ImageMachine> machine;  // for every PE image
  std::optional<ClrFlags> clr;          // only when a CLR header could be read
  std::optional<RunsAs> runsAs;         // absent when not a PE image, or when a PE32 image's
                                        // CLR header is declared but cannot be read
  friend bool operator==(const ImageInspection&, const ImageInspection&) = default;
};

// Opens the file read-only (regular files only; a FIFO never blocks the open), inspects it
// and closes it. Nothing known for a file that cannot be opened or read.
ImageInspection InspectImage(const std::filesystem::path& fileName);

// The same on a file the caller holds open for reading: a descriptor on POSIX, a HANDLE on
// Windows, of a regular file of the given size. The file's position may move; it stays open.
ImageInspection InspectOpenImage(std::intptr_t nativeFile, std::uint64_t size);

}  // namespace quillon
