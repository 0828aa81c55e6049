#include "image_inspection.h"

#include "image_details.h"

namespace quillon {

std::string MachineName(ImageMachine machine) {
  switch (machine.code) {
    case 0x014C: return "x86";
    case 0x8664: return machine.hybrid ? "arm64ec" : "x64";
    case 0x01C0:  // ARM little endian
    case 0x01C2:  // Thumb
    case 0x01C4:  // ARMv7 Thumb-2 (ARMNT)
      return "arm";
    case 0xAA64: return machine.hybrid ? "arm64x" : "arm64";
    case 0x0200: return "ia64";
    default: break;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = "0x0000";
  for (int k = 0; k < 4; ++k) name[5 - k] = kHex[(machine.code >> (4 * k)) & 0xF];
  return name;
}

std::string_view RunsAsName(RunsAs runsAs) {
  switch (runsAs) {
    case RunsAs::Bits32: return "32";
    case RunsAs::Bits64: return "64";
    case RunsAs::Any: return "any";
  }
  return {};
}

std::string ImageVersion::Text() const {
  return std::to_string(parts[0]) + '.' + std::to_string(parts[1]) + '.' + std::to_string(parts[2]) +
         '.' + std::to_string(parts[3]);
}

std::vector<std::string> FlagNames(const ImageFlags& flags) {
  std::vector<std::string> names;
  if (flags.aslr) names.push_back("aslr");
  if (flags.highEntropyVa) names.push_back("high_entropy_va");
  if (flags.dep) names.push_back("dep");
  if (flags.cfg) names.push_back("cfg");
  if (flags.forceIntegrity) names.push_back("force_integrity");
  if (flags.noSeh) names.push_back("no_seh");
  return names;
}

const char* ImageKindName(ImageKind kind) {
  switch (kind) {
    case ImageKind::Exe: return "exe";
    case ImageKind::Dll: return "dll";
    case ImageKind::Driver: return "driver";
    case ImageKind::Efi: return "efi";
  }
  return "exe";
}

}  // namespace quillon
