#include "scan_task.h"

#include "file_facts.h"
#include "result_lines.h"
#include "text.h"

namespace quillon {

std::u16string StatusText(std::size_t number, std::size_t count, std::u16string_view mask) {
  return u"Working on mask " + Decimal(static_cast<std::int64_t>(number)) + u" of " +
         Decimal(static_cast<std::int64_t>(count)) + u" : " + std::u16string(mask);
}

void RunScan(DirectoryLister& lister, std::u16string_view startPath, std::u16string_view maskText,
             const StepPoster& post, const std::atomic<bool>& cancel, WalkProgress* progress,
             const ScanOptions& options) {
  const auto cancelled = [&cancel] { return cancel.load(); };
  const std::vector<std::u16string> masks = SplitMasks(maskText);
  const std::size_t n = masks.size();

  // The checks come before any walk, mask by mask; a failing one ends the scan at its mask,
  // after the masks before it have been listed.
  std::vector<CompiledMask> compiled;
  std::optional<std::u16string> error;
  for (const auto& mask : masks) {
    error = CheckSearch(startPath, mask);
    if (error) break;
    compiled.push_back(std::get<CompiledMask>(CompiledMask::Compile(mask)));
  }

  const std::filesystem::path start = TextToPath(startPath);
  std::vector<std::vector<NativeString>> found;
  for (std::size_t i = 0; i < n; ++i) {
    if (!cancelled()) post(StatusStep{StatusText(i + 1, n, masks[i])});
    if (i == compiled.size() && !cancelled()) {
      post(ErrorStep{std::move(*error)});
      break;
    }
    if (i == 0 && !cancelled()) found = SearchTree(lister, start, compiled, &cancel, progress);
    if (!cancelled()) {
      ListStep list;
      list.lines.reserve(found[i].size());
      for (const auto& native : found[i]) {
        if (cancelled()) break;
        const std::filesystem::path path(native);
        auto record = ReadFileRecord(path, PathToText(path));
        if (!record) continue;
        list.lines.push_back(FormatFileLine(*record));
        if (options.keepRecords) list.records.push_back(std::move(*record));
      }
      if (!cancelled()) post(std::move(list));
      found[i] = {};  // posted: free it early
    }
    if (!cancelled()) post(SortStep{});
    if (cancelled()) post(CancelledStep{});
  }
  post(FinalStep{});
}

ScanTask::ScanTask(std::u16string startPath, std::u16string maskText, StepPoster post,
                   std::unique_ptr<DirectoryLister> lister, ScanOptions options)
    : lister_(std::move(lister)) {
  worker_ = std::thread([this, startPath = std::move(startPath), maskText = std::move(maskText),
                         post = std::move(post), options] {
    RunScan(*lister_, startPath, maskText, post, cancel_, &progress_, options);
  });
}

ScanTask::~ScanTask() {
  Cancel();
  Wait();
}

void ScanTask::Wait() {
  if (worker_.joinable()) worker_.join();
}

}  // namespace quillon
