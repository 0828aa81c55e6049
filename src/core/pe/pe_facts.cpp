#include "pe/pe_facts.h"

#include <algorithm>

namespace quillon {

namespace pe {

namespace {

constexpr std::uint16_t kFileRelocsStripped = 0x0001;
constexpr std::uint16_t kFileDll = 0x2000;
constexpr std::uint16_t kDllDynamicBase = 0x0040;
constexpr std::uint16_t kDllHighEntropyVa = 0x0020;
constexpr std::uint16_t kDllForceIntegrity = 0x0080;
constexpr std::uint16_t kDllNxCompat = 0x0100;
constexpr std::uint16_t kDllNoSeh = 0x0400;
constexpr std::uint16_t kDllWdmDriver = 0x2000;
constexpr std::uint16_t kDllGuardCf = 0x4000;
constexpr std::uint32_t kSectionCodeOrExecute =
    0x20000020u;  // IMAGE_SCN_CNT_CODE | IMAGE_SCN_MEM_EXECUTE

bool ImportsTheKernel(const std::vector<std::string>& imports) {
  for (const std::string& name : imports) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    if (lower == "ntoskrnl.exe" || lower == "hal.dll" || lower == "ntkrnlpa.exe" ||
        lower == "ntkrnlmp.exe")
      return true;
  }
  return false;
}

std::optional<ImageVersion> VersionOf(const std::optional<FourPart>& parts) {
  if (!parts) return std::nullopt;
  return ImageVersion{*parts};
}

}  // namespace

TImageKind ImageKindOf(const ByteSource& source) { return ReadModel(source, kKindOnly).kind; }

ImageInspection InspectionOf(const Model& model) {
  ImageInspection result;
  result.kind = model.kind;
  if (model.kind == ikUnknown) return result;
  result.machine = ImageMachine{model.machine, model.hybridMetadata};
  result.clr = model.clrFlags ? std::optional(ClrFlags{*model.clrFlags}) : std::nullopt;
  if (model.Plus()) {
    result.runsAs = RunsAs::Bits64;
  } else if (result.clr) {
    const ClrFlags flags = *result.clr;
    if (!flags.IlOnly() || flags.Requires32Bit()) {
      result.runsAs = RunsAs::Bits32;  // native code inside, or x86 only
    } else if ((model.characteristics & kFileDll) != 0) {
      result.runsAs = RunsAs::Any;  // a library follows the process that loads it
    } else {
      result.runsAs = flags.Prefers32Bit() ? RunsAs::Bits32 : RunsAs::Bits64;
    }
  } else if (const DataDirectory& clr = model.directories[kClrDirectory];
             clr.state != DataDirectory::State::CutShort && !clr.Used()) {
    result.runsAs = RunsAs::Bits32;  // native
  }
  // A CLR header that is declared but cannot be read leaves the answer open.
  return result;
}

std::optional<ImageDetails> DetailsOf(const Model& model) {
  if (model.kind == ikUnknown) return std::nullopt;
  ImageDetails details;
  const std::uint16_t dll = model.dllCharacteristics;
  details.flags.aslr =
      (dll & kDllDynamicBase) != 0 && (model.characteristics & kFileRelocsStripped) == 0;
  // The 64-bit layout is only chosen for an image that is relocated at all, and only a PE32+
  // image has the address space for it.
  details.flags.highEntropyVa =
      details.flags.aslr && model.Plus() && (dll & kDllHighEntropyVa) != 0;
  details.flags.forceIntegrity = (dll & kDllForceIntegrity) != 0;
  details.flags.dep = (dll & kDllNxCompat) != 0;
  details.flags.noSeh = (dll & kDllNoSeh) != 0;
  details.flags.cfg = (dll & kDllGuardCf) != 0;
  // A DLL without an entry point has nothing run when it loads; with no section that holds
  // or may run code either, it is data only (a resource-only DLL). An EXE is left out: an entry
  // point of 0 there runs the image's first bytes. What cannot be read whole is not vouched for.
  const bool codeSeen = std::any_of(
      model.sections.begin(), model.sections.end(),
      [](const SectionHeader& s) { return (s.characteristics & kSectionCodeOrExecute) != 0; });
  details.noCode = (model.characteristics & kFileDll) != 0 && model.entryPoint == 0u &&
                   model.sectionTableWhole && !codeSeen;
  details.imports = model.imports;
  details.delayImports = model.delayImports;
  details.fileVersion = VersionOf(model.fileVersion);
  details.productVersion = VersionOf(model.productVersion);
  details.productName = model.productName;
  details.companyName = model.companyName;
  details.description = model.description;
  details.assemblies = model.dependentAssemblies;
  details.cut = model.cut;
  if (model.subsystem >= 10 && model.subsystem <= 13)
    details.kind = ImageKind::Efi;
  else if (model.subsystem == 1 &&
           ((dll & kDllWdmDriver) != 0 || ImportsTheKernel(details.imports)))
    details.kind = ImageKind::Driver;
  else if ((model.characteristics & kFileDll) != 0)
    details.kind = ImageKind::Dll;
  else
    details.kind = ImageKind::Exe;
  return details;
}

}  // namespace pe

std::string ImageVersion::Text() const {
  return std::to_string(parts[0]) + '.' + std::to_string(parts[1]) + '.' +
         std::to_string(parts[2]) + '.' + std::to_string(parts[3]);
}

ImageInspection InspectOpenImage(std::intptr_t nativeFile, std::uint64_t size) {
  return pe::InspectionOf(pe::ReadModel(pe::FileSource(nativeFile, size), pe::kInspectionParts));
}

std::optional<ImageDetails> ReadOpenImageDetails(std::intptr_t nativeFile, std::uint64_t size) {
  return pe::DetailsOf(pe::ReadModel(pe::FileSource(nativeFile, size), pe::kDetailsParts));
}

ImageInspection InspectOpenImageWithDetails(std::intptr_t nativeFile, std::uint64_t size,
                                            std::optional<ImageDetails>& details) {
  const pe::Model model =
      pe::ReadModel(pe::FileSource(nativeFile, size), pe::kInspectionParts | pe::kDetailsParts);
  details = pe::DetailsOf(model);
  return pe::InspectionOf(model);
}

}  // namespace quillon
