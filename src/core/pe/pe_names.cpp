/*
 * Turns the facts of an inspected image (machine, flags, kind, bit width) into short fixed names,
 * and tells whether a given text is such a machine or flag name. Constant tables hold the machine
 * and flag vocabularies: one pair maps values to names, the other lists the names to check
 * against. Nothing here changes state, so calls may come in any order.
 */
#include "pe/pe_names.h"

#include <algorithm>

#include "pe/image_details.h"
#include "pe/image_inspection.h"

namespace quillon {

namespace {

struct MachineEntry {
  std::uint16_t code;
  std::string_view name;
  std::string_view hybridName;  // with hybrid (CHPE) metadata in its load configuration
};
// Several codes share a name, so the distinct names are listed apart in kMachineNames; a name
// added here must go there too, or IsMachineName rejects what MachineName returns.
constexpr MachineEntry kMachines[] = {
    {0x014C, "x86", "x86"},      {0x8664, "x64", "arm64ec"},
    {0x01C0, "arm", "arm"},  // ARM little endian
    {0x01C2, "arm", "arm"},  // Thumb
    {0x01C4, "arm", "arm"},  // ARMv7 Thumb-2 (ARMNT)
    {0xAA64, "arm64", "arm64x"}, {0x0200, "ia64", "ia64"},
};
constexpr std::string_view kMachineNames[] = {"x86",  "x64",     "arm",   "arm64",
                                              "ia64", "arm64ec", "arm64x"};

struct FlagEntry {
  std::string_view name;
  bool ImageFlags::*flag;
};
constexpr FlagEntry kFlags[] = {
    {"aslr", &ImageFlags::aslr},
    {"high_entropy_va", &ImageFlags::highEntropyVa},
    {"dep", &ImageFlags::dep},
    {"cfg", &ImageFlags::cfg},
    {"force_integrity", &ImageFlags::forceIntegrity},
    {"no_seh", &ImageFlags::noSeh},
};
constexpr std::string_view kFlagNames[] = {"aslr", "high_entropy_va", "dep",
                                           "cfg",  "force_integrity", "no_seh"};
// Compares the counts only; the spelling in both tables has to be kept equal by hand.
static_assert(std::size(kFlagNames) == std::size(kFlags));

}  // namespace

std::string MachineName(ImageMachine machine) {
  for (const MachineEntry& entry : kMachines)
    if (entry.code == machine.code)
      return std::string(machine.hybrid ? entry.hybridName : entry.name);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = "0x0000";
  // Fills the digits from the right, lowest four bits first: 0x5032 puts '2' at index 5 and '5' at
  // index 2, giving "0x5032".
  for (int k = 0; k < 4; ++k) name[5 - k] = kHex[(machine.code >> (4 * k)) & 0xF];
  return name;
}

std::span<const std::string_view> KnownMachineNames() { return kMachineNames; }

bool IsMachineName(std::string_view name) {
  if (std::find(std::begin(kMachineNames), std::end(kMachineNames), name) !=
      std::end(kMachineNames))
    return true;
  // Accepts MachineName's fallback form, exactly four lower-case digits: "0x50ab" passes, "0x50AB"
  // does not.
  return name.size() == 6 && name.substr(0, 2) == "0x" &&
         name.find_first_not_of("0123456789abcdef", 2) == std::string_view::npos;
}

std::vector<std::string> FlagNames(const ImageFlags& flags) {
  // Names follow the order of kFlags; with no flag set the list is empty.
  std::vector<std::string> names;
  for (const FlagEntry& entry : kFlags)
    if (flags.*entry.flag) names.emplace_back(entry.name);
  return names;
}

std::span<const std::string_view> KnownFlagNames() { return kFlagNames; }

bool IsFlagName(std::string_view name) {
  return std::find(std::begin(kFlagNames), std::end(kFlagNames), name) != std::end(kFlagNames);
}

const char* ImageKindName(ImageKind kind) {
  switch (kind) {
    case ImageKind::Exe:
      return "exe";
    case ImageKind::Dll:
      return "dll";
    case ImageKind::Driver:
      return "driver";
    case ImageKind::Efi:
      return "efi";
  }
  return "exe";
}

std::string_view RunsAsName(RunsAs runsAs) {
  switch (runsAs) {
    case RunsAs::Bits32:
      return "32";
    case RunsAs::Bits64:
      return "64";
    case RunsAs::Any:
      return "any";
  }
  return {};
}

}  // namespace quillon
