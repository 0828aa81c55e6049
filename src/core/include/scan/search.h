// The recursive search: the checks before walking, the depth-first walk of a tree, and one
// walk that serves several masks. Runs on the scan's worker; WalkProgress may be read from
// any thread while it runs.
//
// Ownership: a DirectoryLister serves one walk at a time; the listings it opens must not
// outlive it, and a child listing must not outlive the listing that opened it (the walk
// keeps them on a stack). The walk owns its folders' descriptors; a found file names its
// folder weakly (file_record.h), so a file waiting to be read never holds one.
// Descriptors: a walk keeps at most half of those the process had to spare when it began
// (SpareDescriptors); the scan's readers share the other half. When the system still runs
// out, the walk gives up its oldest folders and opens them again when it comes back, so
// neither the depth of a tree nor the limit loses a folder, and nothing waits on a reader.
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

#include "scan/file_record.h"
#include "scan/masks.h"

namespace quillon {

struct WalkProgress {
  std::atomic<std::uint64_t> folders{0};  // directories listed
  std::atomic<std::uint64_t> entries{0};  // entries seen in them
  std::atomic<std::uint64_t> files{0};    // files the scan's masks matched (scan_task.h)
};

// The file system as the walk sees it; the system one is MakeSystemLister(), tests may pass a
// fake to show what a real folder cannot (an order, a folder that cannot be listed).
class DirectoryListing;

// What opening a folder gave: its listing, or nothing and why (empty when the folder is left
// out on purpose or is simply gone: a pseudo file system below the start, a link out of a
// pseudo file system the walk started in, a folder removed since it was listed).
struct OpenedFolder {
  std::unique_ptr<DirectoryListing> listing;
  std::u16string failure;
};

class DirectoryListing {
 public:
  struct Entry {
    NativeStringView name;     // valid until the next call of Next
    bool isDirectory = false;  // a directory, or a link to one
    FileRecord::Listed listed;
  };
  virtual ~DirectoryListing() = default;
  // The next entry in the order the file system returns them ("." and ".." included or not).
  virtual bool Next(Entry& entry) = 0;
  // After Next gave false: why the listing ended before its last entry or left entries out,
  // or empty when it did not (a folder that could not be read to the end, that vanished
  // while parked, or whose entries may be listed but not opened).
  virtual std::u16string Failure() const { return {}; }
  // A subdirectory of this one.
  virtual OpenedFolder OpenChild(NativeStringView name) = 0;
  virtual DirectoryId Id() const = 0;
  // The folder itself, for reading its files by name; none for listings without one (fakes).
  virtual std::shared_ptr<const FolderHandle> Folder() { return nullptr; }
};

class DirectoryLister {
 public:
  virtual ~DirectoryLister() = default;
  virtual OpenedFolder OpenRoot(const std::filesystem::path& start) = 0;
};

// How many more descriptors the process may open now (its limit less those open); a large
// number where the system sets no such limit.
std::size_t SpareDescriptors();

// Lists real directories. On Linux it does not enter kernel pseudo file systems (proc, sysfs
// and the like) below the start, whose links would revisit them without end; started in one, it
// walks it without following its links to folders, so the walk ends.
std::unique_ptr<DirectoryLister> MakeSystemLister();

// The checks of every mask of a scan before any walk, mask by mask, each in the order the
// texts are reported: the mask, then the start path (made absolute for the check and the
// message only; checked once for all masks), then the mask's syntax. The compiled masks the
// walk uses, up to the first that fails, and that one's error text.
struct PreparedSearch {
  std::vector<CompiledMask> masks;
  std::optional<std::u16string> error;  // the error of masks[masks.size()] of the input
};
PreparedSearch PrepareSearch(std::u16string_view startPath,
                             const std::vector<std::u16string>& masks);

// Joins a directory text and an entry name as the result lines show them.
void AppendName(NativeString& directory, NativeStringView name);

// Depth-first from start, entries in the file system's order, each subdirectory walked into
// at once. onFile gets every non-directory: its joined path, its name, what the listing knew
// of it and its folder; onGap each folder that could not be listed (or not to the end): its
// path as the lines show it and why. Both are called on the walk's thread; the file's path
// is valid during the call only: copy the parts you keep. Stops early when cancel becomes
// true.
struct WalkedFile {
  const NativeString& path;
  NativeStringView name;
  const FileRecord::Listed& listed;
  DirectoryListing& listing;  // the folder the file lies in
};
using WalkedFileVisitor = std::function<void(const WalkedFile& file)>;
using GapVisitor = std::function<void(const NativeString& folder, std::u16string_view reason)>;
void WalkFiles(DirectoryLister& lister, const std::filesystem::path& start,
               const WalkedFileVisitor& onFile, const GapVisitor& onGap,
               const std::atomic<bool>* cancel = nullptr, WalkProgress* progress = nullptr);

// The masks a name matches, in mask order: the scan's one multi-mask match. matched is
// cleared first; true when it is not empty.
bool MatchMasks(const std::vector<CompiledMask>& masks, NativeStringView name,
                std::vector<std::uint32_t>& matched);

}  // namespace quillon
