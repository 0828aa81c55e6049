// quillon-scan: the window's scan, printed. It drives the same presenter as the window
// through a view that keeps the box in memory, so what it prints is what the box would hold.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <vector>

#include "cli_options.h"
#include "console.h"
#include "scan/file_facts.h"
#include "verify/load_check.h"
#include "scan/masks.h"
#include "pkg/package.h"
#include "preflight.h"
#include "app/presenter.h"
#include "record_output.h"
#include "reports.h"
#include "verify/signature.h"
#include "app/sort_worker.h"
#include "app/step_queue.h"
#include "text/text.h"

namespace quillon::cli {
namespace {

class ConsoleView final : public ScanView {
 public:
  ConsoleView(std::u16string path, std::u16string masks)
      : path_(std::move(path)), masks_(std::move(masks)) {}
  std::u16string PathText() const override { return path_; }
  std::u16string MaskText() const override { return masks_; }
  void SetScanEnabled(bool) override {}
  void SetPathEnabled(bool) override {}
  void SetAbortVisible(bool) override {}
  void SetStatusText(const std::u16string& text) override { status = text; }
  void SetIndicator(bool, int) override {}
  void ShowError(const std::u16string& text) override {
    // The window's texts may put the path on a line of its own; here every error is one line.
    std::u16string line = text;
    for (char16_t& c : line)
      if (c == u'\n') c = u' ';
    std::fprintf(stderr, "quillon-scan: %s\n", Utf16ToUtf8(line).c_str());
    failed = true;
  }
  LineDocument& Box() override { return box_; }

  std::u16string status;
  bool failed = false;

 private:
  std::u16string path_;
  std::u16string masks_;
  LineDocument box_;
};

// stdout, remembering the first failure: a full disk must not pass for a clean run.
class Output {
 public:
  void Write(const std::string& text) {
    if (error_ == 0 && std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
      error_ = errno != 0 ? errno : EIO;
  }
  // Flushes; the error of the first failed write, or 0.
  int Finish() {
    if (error_ == 0 && (std::fflush(stdout) != 0 || std::ferror(stdout)))
      error_ = errno != 0 ? errno : EIO;
    return error_;
  }

 private:
  int error_ = 0;
};

// The folders the scan could not list and the packages it could not read, one line each,
// then how many; the count (notes are said, and leave the list complete).
std::size_t ReportGaps(const std::vector<ScanGap>& gaps) {
  std::size_t folders = 0;
  std::size_t packages = 0;
  for (const ScanGap& gap : gaps) {
    std::fprintf(stderr, "quillon-scan: %s\n", Utf16ToUtf8(GapText(gap)).c_str());
    folders += gap.kind == ScanGap::Kind::Folder ? 1 : 0;
    packages += gap.kind == ScanGap::Kind::Package ? 1 : 0;
  }
  if (folders > 0)
    std::fprintf(stderr, "quillon-scan: %zu folder%s could not be listed: the list is incomplete\n",
                 folders, folders == 1 ? "" : "s");
  if (packages > 0)
    std::fprintf(stderr,
                 "quillon-scan: %zu package%s or entr%s could not be read: the list is "
                 "incomplete\n",
                 packages, packages == 1 ? "" : "s", packages == 1 ? "y" : "ies");
  return folders + packages;
}

// Lines in the box's order (the same sort a scan's box gets): the order of their indices.
std::vector<std::size_t> BoxOrder(const std::vector<std::u16string>& lines) {
  LineDocument box;
  LineBlock block;
  for (std::size_t i = 0; i < lines.size(); ++i) block.Add(lines[i], i);
  box.AddBlock(std::move(block));
  SortWorker sorter;
  std::promise<LineDocument::Reordered> sorted;
  sorter.Start(box.TakeSnapshot(), 0,
               [&sorted](LineDocument::Reordered result) { sorted.set_value(std::move(result)); });
  box.Adopt(sorted.get_future().get());
  std::vector<std::size_t> order;
  for (std::int64_t i = 0; i < box.Count(); ++i) order.push_back(box.Tag(i));
  return order;
}

// Text from inside a file (an import's name, a version string, a certificate's name) as it
// may reach a terminal: control characters and line breaks as U+FFFD, as paths are shown.
std::string Shown(std::string_view utf8) { return Utf16ToUtf8(ShownText(Utf8ToUtf16(utf8))); }

// The audits (--expect...): counts the listed files, judges them, and tells each audit's total.
class Audit {
 public:
  explicit Audit(const Options& options) : options_(options) {
    const auto rule = [&](bool active, const char* id, const char* description) {
      if (!active) return kNoRule;
      rules_.push_back({id, description});
      totals_.emplace_back();
      return rules_.size() - 1;
    };
    expectRule_ = rule(options.expect.has_value(), "expect",
                       "Every listed file runs as the expected width (--expect).");
    machineRule_ = rule(!options.expectMachines.empty(), "expect-machine",
                        "Every listed image is built for an expected machine (--expect-machine).");
    loadableRule_ =
        rule(options.expectLoadable, "expect-loadable",
             "Every listed image can start: each DLL it imports, and each DLL those import, "
             "is found and loads into its process (--expect-loadable).");
    flagsRule_ = rule(!options.expectFlags.empty(), "expect-flags",
                      "Every listed image has the expected hardening flags (--expect-flags).");
    versionRule_ =
        rule(!options.expectVersion.empty(), "expect-version",
             "Every listed image carries the expected product version (--expect-version).");
    signedRule_ =
        rule(options.expectSigned, "expect-signed",
             "Every listed image has a valid signature whose chain reaches a trusted root "
             "(--expect-signed).");
    signerRule_ = rule(!options.expectSigner.empty(), "expect-signer",
                       "Every listed image is signed by the expected signer (--expect-signer).");
  }

  const std::vector<AuditRule>& Rules() const { return rules_; }
  const std::vector<AuditedFile>& Files() const { return files_; }

  // Judges one listed file; true when it fails an audit.
  bool Count(const FileRecord& record, const std::vector<ImportLoad>* loads) {
    ++listed_;
    fileFailed_ = false;
    const std::string machine = MachineField(record);
    const std::string shown = Utf16ToUtf8(ShownText(record.pathText));
    if (!options_.reports.empty()) {
      // Absolute, so the reports' file: URIs need no base to be resolved against; an entry's
      // is its outermost package file's, and its path inside goes with it.
      const std::u16string_view onDisk = OuterPathText(record);
      std::error_code error;
      const std::filesystem::path absolute = std::filesystem::absolute(TextToPath(onDisk), error);
      files_.push_back({shown, PathBytes(error ? onDisk : PathToText(absolute)), {}});
      for (const std::u16string& path : record.inner)
        files_.back().inner.push_back(Utf16ToUtf8(path));
    }
    const bool image = record.bitnessCode == 32 || record.bitnessCode == 64;
    const std::string unreadable =
        record.error.empty() ? std::string() : "unreadable (" + Shown(record.error) + ")";
    if (record.details) {
      const ImageDetails& details = *record.details;
      if (options_.expectLoadable && loads != nullptr) {
        bool fails = false;
        for (const ImportLoad& load : *loads) {
          if (load.delay) continue;  // loaded when first called, and often guarded
          if (const std::string why = WhyImportFails(load); !why.empty()) {
            Fail(loadableRule_, shown + " cannot start",
                 shown + " (" + machine + ") cannot start: " + Shown(why));
            fails = true;
          }
        }
        Judged(loadableRule_, fails);
      }
      if (!options_.expectFlags.empty()) {
        const std::vector<std::string> has = FlagNames(details.flags);
        const std::vector<std::string> notAsked = ExemptFlagNames(record);
        std::string lacks;
        std::string exempt;
        for (const std::string& flag : options_.expectFlags) {
          if (std::find(notAsked.begin(), notAsked.end(), flag) != notAsked.end()) {
            exempt += (exempt.empty() ? "" : ",") + flag;
            continue;
          }
          if (std::find(has.begin(), has.end(), flag) == has.end()) {
            lacks += (lacks.empty() ? "" : ",") + flag;
            ++flagLacks_[flag];
          }
        }
        if (!exempt.empty()) ++exemptImages_;
        if (!lacks.empty())
          Fail(flagsRule_, shown + " lacks " + lacks,
               shown + " lacks " + lacks + Exemption(details, exempt));
        Judged(flagsRule_, !lacks.empty());
      }
      if (!options_.expectVersion.empty()) {
        bool fails = true;
        if (!details.productVersion)
          Fail(versionRule_, shown + " has no product version");
        else if (details.productVersion->Text() != options_.expectVersion)
          Fail(versionRule_, shown + " has product version " + details.productVersion->Text() +
                                 ", not " + options_.expectVersion);
        else
          fails = false;
        Judged(versionRule_, fails);
      }
    }
    if (record.signature) {
      const Signature& s = record.signature->primary;
      if (options_.expectSigned) {
        bool fails = true;
        if (s.verdict == SignatureVerdict::None) {
          Fail(signedRule_, shown + " is not signed");
        } else if (s.verdict == SignatureVerdict::Unchecked) {
          // Not judged: whether it is signed at all is not known.
          const std::string message = shown + ": its signature could not be checked";
          Fail(signedRule_, message, s.reason.empty() ? message : message + ": " + Shown(s.reason));
        } else if (s.verdict != SignatureVerdict::Valid) {
          std::string message = shown + " is signed, but " + SignatureVerdictName(s.verdict);
          Fail(signedRule_, message, s.reason.empty() ? message : message + ": " + Shown(s.reason));
        } else {
          fails = false;
        }
        Judged(signedRule_, fails);
      }
      if (!options_.expectSigner.empty()) {
        const bool fails = s.signer.find(options_.expectSigner) == std::string::npos;
        if (fails) {
          const std::string by =
              s.signer.empty() ? " has no signer" : " is signed by " + Shown(s.signer);
          Fail(signerRule_, shown + " is not signed by \"" + Shown(options_.expectSigner) + "\"",
               shown + by + ", not by \"" + Shown(options_.expectSigner) + "\"");
        }
        Judged(signerRule_, fails);
      }
    }
    if (!record.details && (image || !unreadable.empty())) {
      for (const std::size_t rule :
           {loadableRule_, flagsRule_, versionRule_, signedRule_, signerRule_})
        if (rule != kNoRule) {
          Fail(rule, shown + (unreadable.empty() ? ": its image could not be read"
                                                 : " is " + unreadable));
          Judged(rule, true);
        }
    }
    if (options_.expect) {
      ++perCode_[record.bitnessCode];
      // Where the code runs decides; a PE image whose header does not say goes by its width.
      std::string runsAs = RunsAsField(record);
      if (runsAs.empty() && image) runsAs = std::to_string(record.bitnessCode);
      const std::string counted = !runsAs.empty()       ? runsAs
                                  : !unreadable.empty() ? "unreadable"
                                                        : "not an image";
      ++perRunsAs_[counted];
      const bool fails = runsAs != "any" && runsAs != std::to_string(*options_.expect);
      if (fails)
        Fail(expectRule_,
             shown +
                 (runsAs.empty()
                      ? " is " + (unreadable.empty() ? std::string("not an image") : unreadable) +
                            ", expected " + std::to_string(*options_.expect) + "-bit code"
                      : " runs as " + runsAs + ", expected " + std::to_string(*options_.expect)),
             {}, false);
      Judged(expectRule_, fails);
    }
    if (!options_.expectMachines.empty() && !machine.empty()) {
      ++perMachine_[machine];
      const auto& allowed = options_.expectMachines;
      const bool fails = std::find(allowed.begin(), allowed.end(), machine) == allowed.end();
      if (fails)
        Fail(machineRule_, shown + " is built for " + machine + ", not an expected machine", {},
             false);
      Judged(machineRule_, fails);
    }
    return fileFailed_;
  }

  // The totals on stderr; false when a listed file failed an audit, or when there were audits
  // and nothing was listed (unless that is allowed).
  bool Report() const {
    if (failures_ > kShownFailures)
      std::fprintf(stderr, "quillon-scan: %lld more failed the audits\n",
                   static_cast<long long>(failures_ - kShownFailures));
    if (options_.expect) {
      std::string counts;
      for (const auto& [code, n] : perCode_)
        counts += (counts.empty() ? "" : ", ") + std::to_string(n) + " x " + std::to_string(code) +
                  "bits";
      std::fprintf(stderr, "quillon-scan: expected %dbits; found %s\n", *options_.expect,
                   counts.empty() ? "no files" : counts.c_str());
      if (!perRunsAs_.empty())
        std::fprintf(stderr, "quillon-scan: runs as %s\n", Counts(perRunsAs_).c_str());
    }
    if (!options_.expectMachines.empty()) {
      std::string allowed;
      for (const std::string& name : options_.expectMachines)
        allowed += (allowed.empty() ? "" : ",") + name;
      std::fprintf(stderr, "quillon-scan: expected machine %s; found %s\n", allowed.c_str(),
                   perMachine_.empty() ? "no PE images" : Counts(perMachine_).c_str());
    }
    const auto total = [&](std::size_t rule, const std::string& what) {
      if (rule == kNoRule) return;
      const Total& t = totals_[rule];
      std::fprintf(stderr, "quillon-scan: %lld of %lld image%s %s\n",
                   static_cast<long long>(t.failed), static_cast<long long>(t.judged),
                   t.judged == 1 ? "" : "s", what.c_str());
    };
    total(loadableRule_, "cannot start");
    if (flagsRule_ != kNoRule) {
      for (const std::string& flag : options_.expectFlags) {
        const auto it = flagLacks_.find(flag);
        std::fprintf(stderr, "quillon-scan: %lld of %lld images lack %s\n",
                     static_cast<long long>(it == flagLacks_.end() ? 0 : it->second),
                     static_cast<long long>(totals_[flagsRule_].judged), flag.c_str());
      }
      if (exemptImages_ > 0)
        std::fprintf(stderr,
                     "quillon-scan: %lld image%s exempt from some flags (no code, or PE32 for "
                     "high_entropy_va)\n",
                     static_cast<long long>(exemptImages_), exemptImages_ == 1 ? " was" : "s were");
    }
    total(versionRule_, "do not carry product version " + options_.expectVersion);
    total(signedRule_, "are not validly signed");
    total(signerRule_, "are not signed by \"" + Shown(options_.expectSigner) + "\"");
    if (NothingChecked()) {
      std::fprintf(stderr, "quillon-scan: %s\n", NothingCheckedText().c_str());
      return false;
    }
    return !failed_;
  }

  // Audits were asked for and no file was listed (a mistyped mask or path), and that is not
  // allowed: the run fails, and the reports say so as a failure of the start folder.
  bool NothingChecked() const { return listed_ == 0 && !rules_.empty() && !options_.allowEmpty; }
  std::string NothingCheckedText() const {
    return "no files matched '" + Utf16ToUtf8(ShownText(options_.masks)) + "' under " +
           Utf16ToUtf8(ShownText(options_.path)) + ": nothing was checked";
  }
  void ReportNothingChecked() {
    if (!NothingChecked()) return;
    std::error_code error;
    const std::filesystem::path absolute =
        std::filesystem::absolute(TextToPath(options_.path), error);
    AuditedFile start{Utf16ToUtf8(ShownText(options_.path)),
                      PathBytes(error ? options_.path : PathToText(absolute)),
                      {}};
    for (std::size_t rule = 0; rule < rules_.size(); ++rule)
      start.findings.push_back({rule, NothingCheckedText(), {}});
    files_.push_back(std::move(start));
  }

 private:
  struct Total {
    std::int64_t judged = 0;
    std::int64_t failed = 0;
  };

  static std::string Counts(const std::map<std::string, std::int64_t>& counts) {
    std::string text;
    for (const auto& [name, n] : counts)
      text += (text.empty() ? "" : ", ") + std::to_string(n) + " x " + name;
    return text;
  }

  static std::string Exemption(const ImageDetails& details, const std::string& exempt) {
    if (exempt.empty()) return {};
    return details.noCode ? " (" + exempt + " not asked: it has no code)"
                          : " (" + exempt + " not asked: PE32)";
  }

  void Judged(std::size_t rule, bool failed) {
    if (rule == kNoRule) return;
    ++totals_[rule].judged;
    if (failed) ++totals_[rule].failed;
  }

  // The audit fails: the detail on stderr (up to a limit; the width and machine audits count
  // instead), and a finding for the reports on the file being counted: a one-line summary and
  // the detail (the summary when empty).
  void Fail(std::size_t rule, const std::string& summary, const std::string& detail = {},
            bool toStderr = true) {
    failed_ = fileFailed_ = true;
    const std::string& message = detail.empty() ? summary : detail;
    if (toStderr && ++failures_ <= kShownFailures)
      std::fprintf(stderr, "quillon-scan: %s\n", message.c_str());
    if (!files_.empty())
      files_.back().findings.push_back({rule, summary, detail == summary ? std::string() : detail});
  }
  static constexpr std::int64_t kShownFailures = 1000;
  static constexpr std::size_t kNoRule = static_cast<std::size_t>(-1);

  std::vector<AuditRule> rules_;
  std::vector<Total> totals_;
  std::vector<AuditedFile> files_;
  std::size_t expectRule_ = kNoRule;
  std::size_t machineRule_ = kNoRule;
  std::size_t loadableRule_ = kNoRule;
  std::size_t flagsRule_ = kNoRule;
  std::size_t versionRule_ = kNoRule;
  std::size_t signedRule_ = kNoRule;
  std::size_t signerRule_ = kNoRule;

  const Options& options_;
  std::int64_t listed_ = 0;
  std::int64_t failures_ = 0;
  std::int64_t exemptImages_ = 0;
  std::map<std::string, std::int64_t> flagLacks_;
  std::map<int, std::int64_t> perCode_;
  std::map<std::string, std::int64_t> perRunsAs_;
  std::map<std::string, std::int64_t> perMachine_;
  bool failed_ = false;
  bool fileFailed_ = false;  // the file being counted failed an audit
};

// Masks that the checks before the scan passed, compiled.
std::vector<CompiledMask> CompileMasks(std::u16string_view text) {
  std::vector<CompiledMask> masks;
  for (const std::u16string& mask : SplitMasks(text)) {
    auto compiled = CompiledMask::Compile(mask);
    if (auto* valid = std::get_if<CompiledMask>(&compiled)) masks.push_back(std::move(*valid));
  }
  return masks;
}

bool MatchesAny(const std::vector<CompiledMask>& masks, NativeStringView name) {
  return std::any_of(masks.begin(), masks.end(),
                     [&](const CompiledMask& mask) { return mask.Matches(name); });
}

// The one file a start path names, read as the scan reads a found file; false (with the
// error on stderr) when it went before it could be read.
bool ReadOneFile(const Options& options, const FileStages& stages, FileRecord& record) {
  FoundFile file;
  file.path = TextToPath(options.path).native();  // by its whole path: nameOffset 0
  file.record.pathText = options.path;
  if (!ReadFoundRecord(file, nullptr, stages)) {
    std::fprintf(stderr, "quillon-scan: '%s' was not found\n",
                 Utf16ToUtf8(ShownText(options.path)).c_str());
    return false;
  }
  record = std::move(file.record);
  if (!options.masksGiven) return true;
  // Named on purpose, so checked whatever its name; a name the masks miss is worth a word.
  const std::u16string name = PathToText(TextToPath(options.path).filename());
  for (const std::u16string& mask : SplitMasks(options.masks)) {
    const auto compiled = CompiledMask::Compile(mask);
    if (const auto* m = std::get_if<CompiledMask>(&compiled); m != nullptr && m->Matches(name))
      return true;
  }
  std::fprintf(stderr,
               "quillon-scan: note: '%s' does not match the masks; a file given as PATH is checked "
               "all the same\n",
               Utf16ToUtf8(ShownText(options.path)).c_str());
  return true;
}

int Run(const Options& options) {
  // Everything that can be known wrong is found before the walk: one line, nothing on stdout.
  const MaskCheck masks = CheckMasks(options.masks, options.masksGiven);
  if (!masks.error.empty()) {
    std::fprintf(stderr, "quillon-scan: %s\n", masks.error.c_str());
    return 2;
  }
  const auto start = CheckStart(options);
  if (const auto* error = std::get_if<std::string>(&start)) {
    std::fprintf(stderr, "quillon-scan: %s\n", error->c_str());
    return 2;
  }
  if (const std::string error = CheckReports(options); !error.empty()) {
    std::fprintf(stderr, "quillon-scan: %s\n", error.c_str());
    return 2;
  }
  if (options.packages && !PackageReader::Available()) {
    std::fprintf(stderr, "quillon-scan: --packages: packages are not read on this system yet\n");
    return 2;
  }
  if (options.packages) {
    const MaskCheck packageMasks = CheckMasks(options.packageMasks, true);
    if (!packageMasks.error.empty()) {
      std::fprintf(stderr, "quillon-scan: --package-masks: %s\n", packageMasks.error.c_str());
      return 2;
    }
  }
  for (const std::string& warning : masks.warnings)
    std::fprintf(stderr, "quillon-scan: warning: %s\n", warning.c_str());
  const bool oneFile = std::get<StartKind>(start) == StartKind::File;

  ScanOptions scanOptions;
  scanOptions.keepRecords = NeedsRecords(options);
  scanOptions.inspectImages =
      NeedsImageInspection(options);  // the text format alone pays for no extra read
  scanOptions.jobs = options.jobs;
  scanOptions.packages = options.packages;
  scanOptions.packageMasks = options.packageMasks;
  std::unique_ptr<SignatureVerifier> verifier;
  if (options.signatures) {
    std::vector<std::filesystem::path> trust;
    for (const std::u16string& path : options.trust) trust.push_back(TextToPath(path));
    std::string error;
    verifier = SignatureVerifier::Create(trust, error);
    if (!verifier) {
      std::fprintf(stderr, "quillon-scan: %s\n", error.c_str());
      return 2;
    }
    scanOptions.signatures = verifier.get();
  }
  // The load check, when a field shows it or the audit asks: on the readers, as each image
  // is read.
  std::vector<std::filesystem::path> dllPath;
  for (const std::u16string& folder : options.dllPath) dllPath.push_back(TextToPath(folder));
  const LoadChecker loadChecker(std::move(dllPath));
  if (NeedsLoadCheck(options)) scanOptions.loads = &loadChecker;

  ConsoleView view(options.path, options.masks);
  StepQueue queue;
  ScanPresenter presenter(
      view, [&queue](std::function<void()> step) { queue.Push(std::move(step)); },
      [&](std::u16string path, std::u16string masks, StepPoster post) {
        return std::make_unique<ScanTask>(std::move(path), std::move(masks), std::move(post),
                                          MakeSystemLister(), scanOptions);
      });
  // A file named as the start path: its one record (and, with --packages, its entries'),
  // sorted as the box sorts, then the box's summary lines.
  std::vector<FileRecord> singles;
  std::vector<std::u16string> singleLines;
  bool incomplete = false;
  if (oneFile) {
    const FileStages stages{scanOptions.inspectImages, scanOptions.signatures, scanOptions.loads};
    FileRecord single;
    if (!ReadOneFile(options, stages, single)) return 2;
    std::vector<FileRecord> records;
    records.push_back(std::move(single));
    const std::filesystem::path path = TextToPath(options.path);
    const std::vector<CompiledMask> packageMasks = CompileMasks(options.packageMasks);
    if (options.packages && MatchesAny(packageMasks, path.filename().native())) {
      const PackageReader reader(CompileMasks(options.masks), packageMasks,
                                 {stages.image, stages.signatures, stages.loads});
      PackageListing listing = reader.ReadPath(path, options.path);
      records.front().packageKind = ContainerKindName(listing.kind);
      if (listing.signature) records.front().signature = std::move(listing.signature);
      for (PackageEntry& entry : listing.entries) records.push_back(std::move(entry.record));
      std::vector<ScanGap> gaps;
      for (PackageGap& gap : listing.gaps)
        gaps.push_back({std::move(gap.where), std::move(gap.reason),
                        gap.note ? ScanGap::Kind::Note : ScanGap::Kind::Package});
      incomplete = ReportGaps(gaps) > 0 && !options.allowUnreadable;
    }
    std::vector<std::u16string> lines;
    for (const FileRecord& record : records) lines.push_back(FormatFileLine(record));
    for (const std::size_t k : BoxOrder(lines)) {
      singleLines.push_back(std::move(lines[k]));
      singles.push_back(std::move(records[k]));
    }
    singleLines.push_back(CountLine(static_cast<std::int64_t>(records.size())));
    singleLines.push_back(CreditLine());
  } else {
    const bool showProgress = !options.quiet && StderrIsTerminal();
    presenter.StartScan();
    while (presenter.Scanning()) {
      queue.RunFor(std::chrono::milliseconds(200));
      if (showProgress && presenter.Scanning() && presenter.backgroundTask() != nullptr) {
        const WalkProgress& p = presenter.backgroundTask()->Progress();
        std::fprintf(stderr, "\r\033[K%llu folders, %llu entries  %s",
                     static_cast<unsigned long long>(p.folders.load()),
                     static_cast<unsigned long long>(p.entries.load()),
                     Utf16ToUtf8(view.status).c_str());
      }
    }
    if (showProgress) std::fputs("\r\033[K", stderr);
    // A failed search leaves only the box's summary lines: an empty list that is no answer.
    if (view.failed) {
      presenter.Shutdown();
      return 2;
    }
    incomplete = ReportGaps(presenter.Gaps()) > 0 && !options.allowUnreadable;
  }

  Output output;
  std::string out;
  Audit audit(options);
  const FieldSelection fields = options.format != Format::Text
                                    ? ChosenFields(options)
                                    : FieldSelection::All(FieldFormat::Tsv, false);
  bool firstJson = true;
  std::size_t unchecked = 0;
  if (options.format == Format::Tsv) out += fields.TsvHeader() + '\n';
  if (options.format == Format::Json) out += "[";
  const LineDocument& box = view.Box();
  const std::int64_t count = oneFile ? static_cast<std::int64_t>(singleLines.size()) : box.Count();
  for (std::int64_t i = 0; i < count; ++i) {
    const std::u16string_view line =
        oneFile ? std::u16string_view(singleLines[static_cast<std::size_t>(i)]) : box.Line(i);
    // The box knows which record each of its lines was made from.
    const FileRecord* record =
        oneFile ? (static_cast<std::size_t>(i) < singles.size() ? &singles[i] : nullptr)
                : presenter.RecordOf(i);
    const std::vector<ImportLoad>* loads =
        record != nullptr && record->loads ? &*record->loads : nullptr;
    const bool failed = record != nullptr && audit.Count(*record, loads);
    // A signature not judged (a file too large to digest) is a gap in the answer, as a folder
    // that could not be listed is.
    if (record != nullptr && record->signature &&
        record->signature->primary.verdict == SignatureVerdict::Unchecked) {
      std::fprintf(stderr, "quillon-scan: cannot check the signature of '%s': %s\n",
                   Utf16ToUtf8(ShownText(record->pathText)).c_str(),
                   Shown(record->signature->primary.reason).c_str());
      ++unchecked;
    }
    if (options.failuresOnly && record != nullptr && !failed) continue;
    // Written as it goes: a copy of a million lines' text would double the peak memory.
    if (out.size() > (1 << 16)) {
      output.Write(out);
      out.clear();
    }
    switch (options.format) {
      case Format::Text:
        out += Utf16ToUtf8(line) + '\n';
        break;
      case Format::Tsv:
        if (record) out += fields.Tsv(*record, loads) + '\n';
        break;
      case Format::Json:
        if (record)
          out += (firstJson ? "\n" : ",\n") + fields.Json(*record, loads), firstJson = false;
        break;
    }
  }
  if (options.format == Format::Json) out += "\n]\n";
  output.Write(out);
  presenter.Shutdown();
  if (const int error = output.Finish()) {
    std::fprintf(stderr, "quillon-scan: cannot write the output: %s\n", std::strerror(error));
    return 2;
  }

  audit.ReportNothingChecked();
  // The reports, written whole (a file that cannot be written fails the run as output does).
  for (const Options::Report& report : options.reports) {
    const std::string text =
        report.kind == "junit"
            ? JunitReport(Utf16ToUtf8(ShownText(options.path + u" " + options.masks)),
                          audit.Rules(), audit.Files())
            : SarifReport(QUILLON_VERSION, audit.Rules(), audit.Files());
    std::FILE* file = OpenForWriting(report.file);
    const bool written =
        file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const int error = file == nullptr ? errno : (std::ferror(file) ? errno : 0);
    if (file != nullptr && std::fclose(file) != 0 && written) {
      std::fprintf(stderr, "quillon-scan: cannot write the report '%s': %s\n",
                   Utf16ToUtf8(ShownText(report.file)).c_str(), std::strerror(errno));
      return 2;
    }
    if (!written) {
      std::fprintf(stderr, "quillon-scan: cannot write the report '%s': %s\n",
                   Utf16ToUtf8(ShownText(report.file)).c_str(),
                   std::strerror(error != 0 ? error : EIO));
      return 2;
    }
  }
  if (unchecked > 0)
    std::fprintf(stderr,
                 "quillon-scan: %zu signature%s could not be checked: the answer is incomplete\n",
                 unchecked, unchecked == 1 ? "" : "s");
  if (!audit.Report()) return 1;
  return incomplete || (unchecked > 0 && !options.allowUnreadable) ? 3 : 0;
}

}  // namespace
}  // namespace quillon::cli

int main(int argc, char* argv[]) {
  using namespace quillon;
  cli::PrepareConsole();
  auto parsed = cli::ParseArguments(cli::CommandLineArguments(argc, argv));
  if (auto* error = std::get_if<std::string>(&parsed)) {
    std::fprintf(stderr, "quillon-scan: %s\n", error->c_str());
    return 2;
  }
  auto& options = std::get<cli::Options>(parsed);
  switch (options.action) {
    case cli::Action::Usage:
      std::fputs(cli::UsageText().c_str(), stderr);
      return 2;
    case cli::Action::Help:
      std::fputs(cli::HelpText().c_str(), stdout);
      return 0;
    // The version the SARIF report names as toolVersion: the project's.
    case cli::Action::Version:
      std::fputs("quillon-scan " QUILLON_VERSION "\n", stdout);
      return 0;
    case cli::Action::Scan:
      break;
  }
  options.path = cli::NativeSeparators(std::move(options.path));
  return cli::Run(options);
}
