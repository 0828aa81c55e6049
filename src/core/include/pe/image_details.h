// What an image's tables tell for the questions asked before a release: the DLLs it imports
// (and delay-loads), its version resource (file and product version, product name, company,
// description), its hardening flags, its kind and whether it holds code at all. Only
// quillon-scan's TSV and JSON, its audits and its reports ask for these; the window and the
// text format never do, so a scan that does not ask reads nothing more than the probe and the
// image inspection.
//
// Every read is bounded, so a hostile file costs little and never loops:
//   - at most kMaxSections section headers (the loader's own limit) and kMaxImportNames names
//     per import table, each name at most kMaxNameLength bytes;
//   - the resource tree is walked three levels deep (the first version resource; of its
//     languages the neutral one, else US English, else any English, else the first), and the
//     version resource is read only when it is at most kMaxVersionResource bytes;
//   - a table that points outside the file, or a name that does not end within the cap, gives
//     what was read before it and sets `cut`.
// At most about 700 KB is read from any file (the names dominate). The reading is the PE
// model's (pe/pe_model.h), where these bounds are kept. Stateless; any thread may call it.
// The caller owns the file as for image_inspection.h.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pe/image_inspection.h"
#include "pe/pe_model.h"
#include "pe/pe_names.h"

namespace quillon {

using pe::kMaxImportNames;
using pe::kMaxNameLength;
using pe::kMaxSections;
using pe::kMaxVersionResource;

// Four 16-bit parts, "a.b.c.d" as text.
struct ImageVersion {
  std::array<std::uint16_t, 4> parts{};
  std::string Text() const;
  friend bool operator==(const ImageVersion&, const ImageVersion&) = default;
};

// The optional header's hardening bits, read as the loader reads them.
struct ImageFlags {
  bool aslr = false;            // dynamic base, and the relocations are not stripped
  bool highEntropyVa = false;   // 64-bit address space layout: PE32+ only, and only with aslr
  bool dep = false;             // NX compatible
  bool cfg = false;             // Control Flow Guard
  bool forceIntegrity = false;  // the signature is checked at load
  bool noSeh = false;           // no structured exception handlers
  friend bool operator==(const ImageFlags&, const ImageFlags&) = default;
};
// FlagNames (pe/pe_names.h) names the flags that are set, in the order above.

// "exe", "dll", "driver" (a native-subsystem image that imports the kernel, or a WDM driver)
// or "efi" (an EFI subsystem).
// ImageKindName (pe/pe_names.h) gives these names.
enum class ImageKind : std::uint8_t { Exe, Dll, Driver, Efi };

struct ImageDetails {
  ImageKind kind = ImageKind::Exe;
  ImageFlags flags;
  std::vector<std::string> imports;       // DLL names as written in the file, in table order
  std::vector<std::string> delayImports;  // the same for the delay-load table
  std::optional<ImageVersion> fileVersion;
  std::optional<ImageVersion> productVersion;
  std::string productName;  // from that version resource's first string table, UTF-8
  std::string companyName;
  std::string description;  // FileDescription
  // The side-by-side assemblies its manifest resource depends on ("Microsoft.VC90.CRT"), as
  // written: the loader takes the DLLs they hold from the assembly, not by the search order.
  std::vector<std::string> assemblies;
  bool cut = false;  // a table could not be read whole (outside the file, or a cap)
  // A DLL that holds no code: IMAGE_FILE_DLL, AddressOfEntryPoint 0, and no section marked as
  // code (IMAGE_SCN_CNT_CODE) or executable (IMAGE_SCN_MEM_EXECUTE) in a section table read
  // whole. This is how linkers make a resource-only DLL (/NOENTRY with only .rsrc, such as
  // tzres.dll or a *.mui file): it is mapped as data and nothing in it ever runs, so the
  // hardening flags (aslr, dep, cfg) mean nothing for it and the audits that ask for them
  // exempt it. Never set for an EXE (an entry point of 0 there runs the image's first bytes)
  // nor for a DLL whose section table is cut short or longer than kMaxSections.
  bool noCode = false;
  friend bool operator==(const ImageDetails&, const ImageDetails&) = default;
};

// Opens the file read-only (regular files only), reads its details and closes it. Nothing
// for a file that is not a PE image or cannot be read.
std::optional<ImageDetails> ReadImageDetails(const std::filesystem::path& fileName);
// The same on a file the caller holds open (a descriptor on POSIX, a HANDLE on Windows).
std::optional<ImageDetails> ReadOpenImageDetails(std::intptr_t nativeFile, std::uint64_t size);
// The image inspection (image_inspection.h) and, for a PE image, its details, from one open
// file with its first kilobyte read once for both.
ImageInspection InspectOpenImageWithDetails(std::intptr_t nativeFile, std::uint64_t size,
                                            std::optional<ImageDetails>& details);

}  // namespace quillon
