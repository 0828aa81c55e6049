#include "app/details_reader.h"

#include <filesystem>
#include <thread>
#include <utility>

#include "base/thread_annotations.h"
#include "pkg/package.h"
#include "scan/file_facts.h"
#include "scan/masks.h"
#include "text/result_lines.h"
#include "text/text.h"
#include "verify/load_check.h"
#include "verify/signature.h"

namespace quillon {

namespace {

constexpr char16_t kSeparator = static_cast<char16_t>(std::filesystem::path::preferred_separator);

bool AllDigits(std::u16string_view text) {
  if (text.empty()) return false;
  for (const char16_t c : text)
    if (c < u'0' || c > u'9') return false;
  return true;
}

// A decimal as Decimal writes it, "-" allowed; none when it is not one or does not fit.
std::optional<std::int64_t> ParseDecimal(std::u16string_view text) {
  const bool negative = !text.empty() && text.front() == u'-';
  if (negative) text.remove_prefix(1);
  if (!AllDigits(text) || text.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  for (const char16_t c : text) value = value * 10 + (c - u'0');
  return negative ? -value : value;
}

// "YYYY-MM-DD HH:MM", the year of four digits or more.
bool IsLineStamp(std::u16string_view text) {
  if (text.size() < 16) return false;
  const std::size_t y = text.size() - 12;  // the year's digits come before "-MM-DD HH:MM"
  const std::u16string_view rest = text.substr(y);
  const auto digits = [&](std::size_t at) { return AllDigits(rest.substr(at, 2)); };
  return AllDigits(text.substr(0, y)) && rest[0] == u'-' && digits(1) && rest[3] == u'-' &&
         digits(4) && rest[6] == u' ' && digits(7) && rest[9] == u':' && digits(10);
}

// The last component of a path as a line shows it: after the system's separator, or after the
// '/' of a path inside a package.
std::u16string_view LastName(std::u16string_view path) {
  const char16_t separators[] = {kSeparator, u'/'};
  const std::size_t cut = path.find_last_of(std::u16string_view(separators, 2));
  return cut == std::u16string_view::npos ? path : path.substr(cut + 1);
}

std::vector<CompiledMask> MasksOf(std::u16string_view text) {
  std::vector<CompiledMask> masks;
  for (const std::u16string& mask : SplitMasks(text))
    if (auto compiled = CompiledMask::Compile(mask);
        auto* valid = std::get_if<CompiledMask>(&compiled))
      masks.push_back(std::move(*valid));
  return masks;
}

// A mask that matches the entry's own name: the name itself when it holds no mask character,
// else every name (the entry is then picked out by its path).
std::vector<CompiledMask> EntryMask(std::u16string_view name) {
  const bool plain = name.find_first_of(u"*?[];") == std::u16string_view::npos;
  std::vector<CompiledMask> masks = MasksOf(plain ? name : u"*");
  return masks.empty() ? MasksOf(u"*") : masks;
}

std::vector<RecordFact> StatusOnly(const DetailsTarget& target, std::u16string status) {
  return {{"status", std::move(status)}, {"path", ShownText(target.pathText)}};
}

// The package file of a line's entry path: the shortest prefix ending before a "!" and a
// separator that is a file. None when there is no such prefix.
std::optional<std::u16string> PackageFileOf(const DetailsTarget& target) {
  if (!target.inner.empty()) {
    const std::size_t joined = JoinedEntryPath(u"", target.inner).size();
    if (joined > target.pathText.size()) return std::nullopt;
    return target.pathText.substr(0, target.pathText.size() - joined);
  }
  const std::u16string mark{u'!', kSeparator};
  for (std::size_t at = target.pathText.find(mark); at != std::u16string::npos;
       at = target.pathText.find(mark, at + 1)) {
    std::u16string outer = target.pathText.substr(0, at);
    if (!outer.empty() && FileExists(TextToPath(outer))) return outer;
  }
  return std::nullopt;
}

// The record of a package's entry, read again from its package file.
std::optional<FileRecord> ReadEntry(const DetailsTarget& target, const std::u16string& outer,
                                    const FileStages& stages, const std::atomic<bool>* cancel) {
  const PackageReader reader(EntryMask(LastName(target.pathText)), MasksOf(DefaultPackageMasks()),
                             stages);
  PackageListing listing = reader.ReadPath(TextToPath(outer), outer, cancel);
  for (PackageEntry& entry : listing.entries) {
    const bool same = target.inner.empty() ? ShownText(entry.record.pathText) == target.pathText
                                           : entry.record.inner == target.inner;
    if (same) return std::move(entry.record);
  }
  return std::nullopt;
}

}  // namespace

std::optional<ParsedFileLine> ParseFileLine(std::u16string_view line) {
  static constexpr std::u16string_view kBits = u"bits - ";
  static constexpr std::u16string_view kBytes = u" bytes - ";
  static constexpr std::u16string_view kDash = u" - ";
  const std::size_t bits = line.find(kBits);
  const std::size_t bytes = line.rfind(kBytes);
  if (bits == std::u16string_view::npos || bytes == std::u16string_view::npos) return std::nullopt;
  if (!IsLineStamp(line.substr(bytes + kBytes.size()))) return std::nullopt;
  const std::size_t pathStart = bits + kBits.size();
  const std::size_t sizeDash = line.rfind(kDash, bytes);
  if (sizeDash == std::u16string_view::npos || sizeDash < pathStart) return std::nullopt;
  const auto code = ParseDecimal(line.substr(0, bits));
  const auto size =
      ParseDecimal(line.substr(sizeDash + kDash.size(), bytes - sizeDash - kDash.size()));
  if (!code || !size || sizeDash == pathStart) return std::nullopt;
  return ParsedFileLine{static_cast<int>(*code),
                        std::u16string(line.substr(pathStart, sizeDash - pathStart)), *size};
}

std::optional<DetailsTarget> DetailsTargetOf(const ScanPresenter& presenter,
                                             const LineDocument& box, std::int64_t line) {
  if (line < 0 || line >= box.Count()) return std::nullopt;
  if (const FileRecord* record = presenter.RecordOf(line))
    return DetailsTarget{record->pathText, record->inner, record->size};
  // The window keeps no records (a million of them would cost more than the lines): a line
  // still tagged was made from a file and not edited since, so its text names that file.
  if (box.Tag(line) == kNoRecord) return std::nullopt;
  auto parsed = ParseFileLine(box.Line(line));
  if (!parsed) return std::nullopt;
  return DetailsTarget{std::move(parsed->pathText), {}, parsed->size};
}

std::u16string DetailsTitle(const DetailsTarget* target) {
  if (target == nullptr) return u"Details";
  return u"Details - " + ShownText(LastName(target->pathText));
}

std::u16string NoFileText() { return u"The line at the caret is not a file's line."; }

std::u16string ReadingText() { return u"Reading..."; }

FileDetails ReadFileDetails(const DetailsTarget& target, const SignatureVerifier* verifier,
                            const std::atomic<bool>* cancel) {
  FileDetails details;
  details.target = target;
  // A checker of this read's own: the folders and DLLs are read as they are now.
  const LoadChecker loads;
  const FileStages stages{true, verifier, &loads};
  std::optional<FileRecord> record;
  const std::filesystem::path path = TextToPath(target.pathText);
  if (target.inner.empty() && FileExists(path)) {
    FoundFile file;
    file.path = path.native();  // by its whole path: nameOffset 0
    file.record.pathText = target.pathText;
    if (ReadFoundRecord(file, cancel, stages)) record = std::move(file.record);
  } else if (const auto outer = PackageFileOf(target)) {
    record = ReadEntry(target, *outer, stages, cancel);
  }
  if (cancel != nullptr && cancel->load()) return details;
  if (!record) {
    details.facts = StatusOnly(target, u"no longer there");
    return details;
  }
  if (target.listedSize >= 0 && record->size != target.listedSize)
    details.facts.push_back({"status", u"changed since the scan: its line gave " +
                                           Decimal(target.listedSize) + u" bytes"});
  for (RecordFact& fact : RecordFacts(*record)) details.facts.push_back(std::move(fact));
  return details;
}

struct DetailsReader::Shared {
  UiPoster toUi;
  Ready ready;
  std::uint64_t latestOnUi = 0;  // UI thread only: the request a delivery must answer

  Mutex mutex;
  CondVar wake;
  std::optional<std::pair<std::uint64_t, DetailsTarget>> pending GUARDED_BY(mutex);
  bool stopping GUARDED_BY(mutex) = false;
  // The read under way stops when this is set: a newer request, Cancel, or the end.
  std::atomic<bool> cancelCurrent{false};
  std::thread worker;

  void Run(const std::weak_ptr<Shared>& self) {
    std::unique_ptr<SignatureVerifier> verifier;
    bool verifierMade = false;
    while (true) {
      std::pair<std::uint64_t, DetailsTarget> job;
      {
        MutexLock lock(mutex);
        while (!pending && !stopping) wake.Wait(mutex);
        if (stopping) return;
        job = std::move(*pending);
        pending.reset();
        cancelCurrent.store(false);
      }
      if (!verifierMade) {
        // The system's trust store is read once, here, never on the UI thread.
        std::string error;
        verifier = SignatureVerifier::Create({}, error);
        // A large file's digest stops for a newer request or the window closing.
        if (verifier) verifier->StopWhen(&cancelCurrent);
        verifierMade = true;
      }
      auto details = std::make_shared<FileDetails>(
          ReadFileDetails(job.second, verifier.get(), &cancelCurrent));
      if (cancelCurrent.load()) continue;
      details->request = job.first;
      toUi([self, details] {
        const auto shared = self.lock();
        if (shared && shared->ready && details->request == shared->latestOnUi)
          shared->ready(std::move(*details));
      });
    }
  }
};

DetailsReader::DetailsReader(UiPoster toUi, Ready ready) : shared_(std::make_shared<Shared>()) {
  shared_->toUi = std::move(toUi);
  shared_->ready = std::move(ready);
  shared_->worker = std::thread(
      [shared = shared_.get(), self = std::weak_ptr<Shared>(shared_)] { shared->Run(self); });
}

DetailsReader::~DetailsReader() {
  {
    MutexLock lock(shared_->mutex);
    shared_->stopping = true;
    shared_->pending.reset();
  }
  shared_->cancelCurrent.store(true);
  shared_->wake.SignalAll();
  shared_->worker.join();
  shared_->ready = nullptr;  // a delivery still queued finds nobody to call
}

std::uint64_t DetailsReader::Request(DetailsTarget target) {
  const std::uint64_t request = ++latest_;
  shared_->latestOnUi = request;
  {
    MutexLock lock(shared_->mutex);
    shared_->pending.emplace(request, std::move(target));
    shared_->cancelCurrent.store(true);
  }
  shared_->wake.Signal();
  return request;
}

void DetailsReader::Cancel() {
  shared_->latestOnUi = ++latest_;  // nothing asked before answers any more
  MutexLock lock(shared_->mutex);
  shared_->pending.reset();
  shared_->cancelCurrent.store(true);
}

}  // namespace quillon
