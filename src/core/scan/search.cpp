/*
 * Turns the given masks into compiled ones, walks a directory tree depth first, and tells which
 * masks a file name matches. The walk knows nothing of masks: it hands entries that are not
 * directories to one visitor, which can do the matching, and reports folders it could not open or
 * list to another. Mask numbers are positions in the list that PrepareSearch returns, so its order
 * has to be kept.
 */
#include "scan/search.h"

#include <variant>

#include "scan/masks.h"
#include "text/text.h"

namespace quillon {

namespace {

bool IsDotOrDotDot(NativeStringView name) {
  return (name.size() == 1 && name[0] == '.') ||
         (name.size() == 2 && name[0] == '.' && name[1] == '.');
}

}  // namespace

// Platform part: the start path's own checks (search_posix.cpp / search_win32.cpp).
std::optional<std::u16string> CheckStartPath(std::u16string_view startPath);

namespace {

// The mask's own checks, then the start path's (asked once, by whoever needs it first), then
// the mask's syntax: the order in which the texts are reported.
std::variant<CompiledMask, std::u16string> CheckAndCompile(
    std::u16string_view mask,
    const std::function<const std::optional<std::u16string>&()>& pathError) {
  if (IsBlank(mask)) return u"Search pattern is empty";
  if (FindForbiddenInMask(mask) != std::u16string_view::npos)
    return u"Invalid characters in search pattern\n[" + ShownText(mask) + u"]";
  if (const auto& error = pathError()) return *error;
  return CompiledMask::Compile(mask);
}

}  // namespace

PreparedSearch PrepareSearch(std::u16string_view startPath,
                             const std::vector<std::u16string>& masks) {
  PreparedSearch prepared;
  // The outer optional says whether the path was asked about, the inner one whether it failed, so
  // a good path is not checked again for each mask.
  std::optional<std::optional<std::u16string>> pathError;
  const auto checkPath = [&]() -> const std::optional<std::u16string>& {
    if (!pathError) pathError = CheckStartPath(startPath);
    return *pathError;
  };
  for (const auto& mask : masks) {
    auto checked = CheckAndCompile(mask, checkPath);
    // Stopping here makes prepared.masks.size() the index of the failing mask: with a good, a
    // blank and a good mask it is 1, and RunScan posts the error at i == 1.
    if (auto* error = std::get_if<std::u16string>(&checked)) {
      prepared.error = std::move(*error);
      break;
    }
    prepared.masks.push_back(std::move(std::get<CompiledMask>(checked)));
  }
  return prepared;
}

void WalkFiles(DirectoryLister& lister, const std::filesystem::path& start,
               const WalkedFileVisitor& onFile, const GapVisitor& onGap,
               const std::atomic<bool>* cancel, WalkProgress* progress) {
  struct Frame {
    std::unique_ptr<DirectoryListing> listing;
    std::size_t pathLength;
  };
  auto cancelled = [cancel] {
    return cancel != nullptr && cancel->load(std::memory_order_relaxed);
  };

  // One buffer serves the whole walk, growing and shrinking with it. The name given to onFile is a
  // view into it, so a visitor must copy what it keeps.
  NativeString path = start.native();
  const auto gap = [&](std::u16string_view reason) {
    if (onGap && !reason.empty()) onGap(path, reason);
  };
  std::vector<Frame> stack;
  std::vector<DirectoryId> inside;  // the directories on the current path
  if (OpenedFolder root = lister.OpenRoot(start); root.listing) {
    inside.push_back(root.listing->Id());
    stack.push_back({std::move(root.listing), path.size()});
    if (progress) progress->folders.fetch_add(1, std::memory_order_relaxed);
  } else {
    gap(root.failure);
  }
  DirectoryListing::Entry entry;
  while (!stack.empty() && !cancelled()) {
    Frame& top = stack.back();
    if (!top.listing->Next(entry)) {
      if (!cancelled()) gap(top.listing->Failure());  // path is this folder's here
      stack.pop_back();
      inside.pop_back();
      // Cuts the path back to the parent: from "/a/b" to length 2, "/a".
      if (!stack.empty()) path.resize(stack.back().pathLength);
      continue;
    }
    if (progress) progress->entries.fetch_add(1, std::memory_order_relaxed);
    if (entry.isDirectory) {
      if (IsDotOrDotDot(entry.name)) continue;
      OpenedFolder child = top.listing->OpenChild(entry.name);
      if (!child.listing) {
        const std::size_t length = path.size();
        AppendName(path, entry.name);
        gap(child.failure);
        path.resize(length);
        continue;
      }
      const DirectoryId id = child.listing->Id();
      bool cycle = false;
      // Only ancestors are compared, which is enough to end a loop of links; a folder reached by
      // two separate branches is walked in both.
      for (const DirectoryId& ancestor : inside) cycle = cycle || ancestor == id;
      if (cycle) continue;
      AppendName(path, entry.name);
      inside.push_back(id);
      // This may move the frames, so top must not be used after it.
      stack.push_back({std::move(child.listing), path.size()});
      if (progress) progress->folders.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    const std::size_t length = path.size();
    AppendName(path, entry.name);
    // Counting from the end finds the name whatever AppendName put before it: in "/a/b.txt", 8 - 5
    // = 3.
    onFile(WalkedFile{path, NativeStringView(path).substr(path.size() - entry.name.size()),
                      entry.listed, *top.listing});
    path.resize(length);
  }
  // A cancelled walk ends with folders still open: children go before their parents.
  while (!stack.empty()) stack.pop_back();
}

bool MatchMasks(const std::vector<CompiledMask>& masks, NativeStringView name,
                std::vector<std::uint32_t>& matched) {
  // Clearing first lets the caller reuse the vector, and leaves it empty for a file that is only a
  // package.
  matched.clear();
  for (std::size_t i = 0; i < masks.size(); ++i)
    if (masks[i].Matches(name)) matched.push_back(static_cast<std::uint32_t>(i));
  return !matched.empty();
}

}  // namespace quillon
