// The recursive search: the checks before walking, the depth-first walk of a tree, and one
// walk that serves several masks. Runs on the scan's worker; WalkProgress may be read from
// any thread while it runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "masks.h"

namespace quillon {

using NativeString = std::filesystem::path::string_type;
using NativeStringView = std::basic_string_view<std::filesystem::path::value_type>;

struct WalkProgress {
  std::atomic<std::uint64_t> folders{0};  // directories listed
  std::atomic<std::uint64_t> entries{0};  // entries seen in them
};

// Identity of a directory (device and node; on Windows volume serial and file index), for
// the guard that never enters a directory the walk is already inside.
struct DirectoryId {
  std::uint64_t device = 0;
  std::uint64_t node = 0;
  friend bool operator==(const DirectoryId&, const DirectoryId&) = default;
};

// The file system as the walk sees it; the system one is MakeSystemLister(), tests may pass a
// fake to show what a real folder cannot (an order, a folder that cannot be listed).
class DirectoryListing {
 public:
  struct Entry {
    NativeStringView name;     // valid until the next call of Next
    bool isDirectory = false;  // a directory, or a link to one
  };
  virtual ~DirectoryListing() = default;
  // The next entry in the order the file system returns them ("." and ".." included or not).
  virtual bool Next(Entry& entry) = 0;
  // A subdirectory of this one, or nothing when it cannot (or must not) be listed.
  virtual std::unique_ptr<DirectoryListing> OpenChild(NativeStringView name) = 0;
  virtual DirectoryId Id() const = 0;
};

class DirectoryLister {
 public:
  virtual ~DirectoryLister() = default;
  virtual std::unique_ptr<DirectoryListing> OpenRoot(const std::filesystem::path& start) = 0;
};

// Lists real directories. On Linux it does not enter kernel pseudo file systems (proc, sysfs
// and the like) below the start, whose links would revisit them without end.
std::unique_ptr<DirectoryLister> MakeSystemLister();

// The checks of one search before any walk, in the order the texts are reported: the mask,
// then the start path (made absolute for the check and the message only), then the mask's
// syntax. The error text, or nothing when the search may walk.
std::optional<std::u16string> CheckSearch(std::u16string_view startPath, std::u16string_view mask);

// Joins a directory text and an entry name as the result lines show them.
void AppendName(NativeString& directory, NativeStringView name);

// Depth-first from start, entries in the file system's order, each subdirectory walked into
// at once; onFile gets the joined path and the name of every non-directory. Stops early when
// cancel becomes true.
using FileVisitor = std::function<void(const NativeString& path, NativeStringView name)>;
void WalkTree(DirectoryLister& lister, const std::filesystem::path& start,
              const FileVisitor& onFile, const std::atomic<bool>* cancel = nullptr,
              WalkProgress* progress = nullptr);

// One walk for several masks: result[i] holds, in walk order, the paths whose name matches
// masks[i]; a file matching two masks is in both lists. Plain strings: a path object per
// found file would cost several times the memory. onFound, when given, hears each path that
// matched any mask once, as soon as the walk finds it.
using FoundVisitor = std::function<void(const NativeString& path)>;
std::vector<std::vector<NativeString>> SearchTree(
    DirectoryLister& lister, const std::filesystem::path& start,
    const std::vector<CompiledMask>& masks, const std::atomic<bool>* cancel = nullptr,
    WalkProgress* progress = nullptr, const FoundVisitor& onFound = {});

}  // namespace quillon
