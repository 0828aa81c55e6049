// Small fixtures the core tests build in a temporary folder of their own.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scan/scan_task.h"
#include "scan/search.h"

namespace quillon::test {

using Bytes = std::vector<unsigned char>;

// A folder removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// folder and a relative path written with '/', joined as the walk joins names: with the
// system's separator, so one expected line serves both systems.
std::u16string Joined(std::u16string_view folder, std::u16string_view relative);

void WriteBytes(const std::filesystem::path& file, const Bytes& bytes);
void WriteText(const std::filesystem::path& file, const std::string& text);

// On Windows builds (run under Wine), whether a case named so is one whose characters Wine's
// Uniscribe splits where the Unicode rules do not: a Thai letter and its marks, an emoji
// sequence joined by ZWJ, a flag, Korean conjoining jamo. Always false elsewhere.
bool SplitByWinesUniscribe(std::string_view caseName);

// A minimal image header: "MZ", e_lfanew, "PE\0\0", a file header and the optional magic.
// lfanew 0x40 by default; size is padded to at least lfanew + 26 (+ extra bytes).
Bytes ImageHeader(std::uint16_t magic, std::int32_t lfanew = 0x40, std::size_t extra = 64);

inline Bytes Pe32() { return ImageHeader(0x010B); }
inline Bytes Pe32Plus() { return ImageHeader(0x020B); }

// A small but whole PE image: one section holding its import and delay-import tables and,
// when asked, a version resource with a product (and file) version.
struct ImageSpec {
  std::uint16_t machine = 0x8664;  // x64; 0x014c makes a PE32 (x86) image
  bool dll = false;
  std::uint16_t dllCharacteristics = 0x0160;  // dynamic base, high entropy VA, NX
  std::vector<std::string> imports;
  std::vector<std::string> delayImports;
  std::optional<std::array<std::uint16_t, 4>> productVersion;
  bool withCode = true;  // false: a resource-only image (no code section, no entry point)
  std::string manifest;  // when set, a manifest resource (at most 1 KB) with this text
};
Bytes BuiltImage(const ImageSpec& wanted);

// A file system held in memory, for what a real folder cannot show: a fixed entry order, a
// folder that cannot be listed, a walk that is interrupted at a chosen entry.
// folders["a/b"] lists folder a/b in order ("" is the start folder); an entry ending in '/'
// is a folder, and a folder without a key of its own cannot be listed.
class FakeLister final : public DirectoryLister {
 public:
  using Folders = std::map<std::string, std::vector<std::string>>;
  explicit FakeLister(const Folders& folders);

  // Called on the walking thread before each entry is handed out.
  std::function<void(const std::string& folder, std::string_view entry)> onNext;

  OpenedFolder OpenRoot(const std::filesystem::path& start) override;
  std::unique_ptr<DirectoryListing> Open(const std::string& folder);

  struct Item {
    std::string text;   // as written, for onNext
    NativeString name;  // without the trailing '/'
    bool isDirectory;
  };

 private:
  std::map<std::string, std::vector<Item>> folders_;
};

// Polls until done() holds; false when the generous limit passed first (a hang, not a timing).
bool WaitFor(const std::function<bool()>& done,
             std::chrono::milliseconds limit = std::chrono::seconds(30));

// Holds a scan's walk at the entry where Hold is called until that scan is cancelled, so a
// test acts while the scan surely runs. The task is attached once its constructor has
// returned; Hold polls, so it never waits for a wake-up that could be missed.
class WalkGate {
 public:
  void Attach(const ScanTask* task) { task_ = task; }
  void Hold();                 // on the worker, from FakeLister::onNext
  bool WaitUntilHeld() const;  // on the test thread
 private:
  std::atomic<const ScanTask*> task_{nullptr};
  std::atomic<bool> held_{false};
};

}  // namespace quillon::test
