// quillon-scan: the window's scan, printed. It drives the same presenter as the window
// through a view that keeps the box in memory, so what it prints is what the box would hold.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "cli_options.h"
#include "console.h"
#include "file_facts.h"
#include "load_check.h"
#include "presenter.h"
#include "record_output.h"
#include "step_queue.h"
#include "text.h"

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
    std::fprintf(stderr, "quillon-scan: %s\n", Utf16ToUtf8(text).c_str());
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

// The folders the scan could not list, one line each, then how many; the count.
std::size_t ReportGaps(const std::vector<ScanGap>& gaps) {
  for (const ScanGap& gap : gaps)
    std::fprintf(stderr, "quillon-scan: cannot list '%s': %s\n",
                 Utf16ToUtf8(ShownText(gap.folder)).c_str(),
                 Utf16ToUtf8(ShownText(gap.reason)).c_str());
  if (!gaps.empty())
    std::fprintf(stderr, "quillon-scan: %zu folder%s could not be listed: the list is incomplete\n",
                 gaps.size(), gaps.size() == 1 ? "" : "s");
  return gaps.size();
}

// --expect and --expect-machine: counts the listed files and judges them.
class Audit {
 public:
  explicit Audit(const Options& options) : options_(options) {}

  void Count(const FileRecord& record, const std::vector<ImportLoad>* loads) {
    const std::string machine = MachineField(record);
    const std::string shown = Utf16ToUtf8(ShownText(record.pathText));
    if (record.details) {
      const ImageDetails& details = *record.details;
      if (options_.expectLoadable && loads != nullptr) {
        for (const ImportLoad& load : *loads) {
          if (load.delay) continue;  // loaded when first called, and often guarded
          if (load.verdict == ImportVerdict::Mismatch) {
            Fail(shown + " (" + machine + ") imports " + load.name + ", which beside it is " + load.machine);
          } else if (load.verdict == ImportVerdict::Missing) {
            Fail(shown + " (" + machine + ") imports " + load.name +
                 ", which is not beside it, not part of Windows and not a common redistributable");
          }
        }
      }
      if (!options_.expectFlags.empty()) {
        const std::vector<std::string> has = FlagNames(details.flags);
        std::string lacks;
        for (const std::string& flag : options_.expectFlags)
          if (std::find(has.begin(), has.end(), flag) == has.end()) lacks += (lacks.empty() ? "" : ",") + flag;
        if (!lacks.empty()) Fail(shown + " lacks " + lacks);
      }
      if (!options_.expectVersion.empty()) {
        if (!details.productVersion)
          Fail(shown + " has no product version");
        else if (details.productVersion->Text() != options_.expectVersion)
          Fail(shown + " has product version " + details.productVersion->Text() + ", not " + options_.expectVersion);
      }
    } else if (record.bitnessCode == 32 || record.bitnessCode == 64) {
      if (options_.expectLoadable || !options_.expectFlags.empty() || !options_.expectVersion.empty())
        Fail(shown + ": its image could not be read");
    }
    if (options_.expect) {
      ++perCode_[record.bitnessCode];
      // Where the code runs decides; a PE image whose header does not say goes by its width.
      std::string runsAs = RunsAsField(record);
      if (runsAs.empty() && (record.bitnessCode == 32 || record.bitnessCode == 64))
        runsAs = std::to_string(record.bitnessCode);
      ++perRunsAs_[runsAs.empty() ? "not an image" : runsAs];
      if (runsAs != "any" && runsAs != std::to_string(*options_.expect)) failed_ = true;
    }
    if (!options_.expectMachines.empty() && !machine.empty()) {
      ++perMachine_[machine];
      const auto& allowed = options_.expectMachines;
      if (std::find(allowed.begin(), allowed.end(), machine) == allowed.end()) failed_ = true;
    }
  }

  // The summary on stderr; false when a listed file failed an audit.
  bool Report() const {
    if (failures_ > kShownFailures)
      std::fprintf(stderr, "quillon-scan: %lld more failed the audits\n",
                   static_cast<long long>(failures_ - kShownFailures));
    if (options_.expect) {
      std::string counts;
      for (const auto& [code, n] : perCode_)
        counts += (counts.empty() ? "" : ", ") + std::to_string(n) + " x " + std::to_string(code) + "bits";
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
    return !failed_;
  }

 private:
  static std::string Counts(const std::map<std::string, std::int64_t>& counts) {
    std::string text;
    for (const auto& [name, n] : counts)
      text += (text.empty() ? "" : ", ") + std::to_string(n) + " x " + name;
    return text;
  }

  // One line on stderr per failure, up to a limit, and the audit fails.
  void Fail(const std::string& line) {
    failed_ = true;
    if (++failures_ <= kShownFailures) std::fprintf(stderr, "quillon-scan: %s\n", line.c_str());
  }
  static constexpr std::int64_t kShownFailures = 1000;

  const Options& options_;
  std::int64_t failures_ = 0;
  std::map<int, std::int64_t> perCode_;
  std::map<std::string, std::int64_t> perRunsAs_;
  std::map<std::string, std::int64_t> perMachine_;
  bool failed_ = false;
};

int Run(const Options& options) {
  const bool wantRecords = NeedsImageInspection(options);

  ConsoleView view(options.path, options.masks);
  StepQueue queue;
  ScanOptions scanOptions;
  scanOptions.keepRecords = wantRecords;
  scanOptions.inspectImages = wantRecords;  // the text format alone pays for no extra read
  scanOptions.jobs = options.jobs;
  ScanPresenter presenter(
      view, [&queue](std::function<void()> step) { queue.Push(std::move(step)); },
      [&](std::u16string path, std::u16string masks, StepPoster post) {
        return std::make_unique<ScanTask>(std::move(path), std::move(masks), std::move(post),
                                          MakeSystemLister(), scanOptions);
      });

  const bool showProgress = !options.quiet && StderrIsTerminal();
  presenter.btnScanForJavaFilesClick();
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
  const bool incomplete = ReportGaps(presenter.Gaps()) > 0 && !options.allowUnreadable;

  Output output;
  std::string out;
  Audit audit(options);
  // The load check, when a format shows it or the audit asks.
  const bool checkLoads = options.format != Format::Text || options.expectLoadable;
  LoadChecker loadChecker;
  std::vector<ImportLoad> loads;
  bool firstJson = true;
  if (options.format == Format::Tsv) out += TsvHeader() + '\n';
  if (options.format == Format::Json) out += "[";
  const LineDocument& box = view.Box();
  for (std::int64_t i = 0; i < box.Count(); ++i) {
    const std::u16string_view line = box.Line(i);
    // The box knows which record each of its lines was made from.
    const FileRecord* record = presenter.RecordOf(i);
    const bool checked = checkLoads && record != nullptr && record->image && record->details;
    if (checked) loads = loadChecker.Check(TextToPath(record->pathText), *record->image, *record->details);
    if (record != nullptr) audit.Count(*record, checked ? &loads : nullptr);
    // Written as it goes: a copy of a million lines' text would double the peak memory.
    if (out.size() > (1 << 16)) {
      output.Write(out);
      out.clear();
    }
    switch (options.format) {
      case Format::Text: out += Utf16ToUtf8(line) + '\n'; break;
      case Format::Tsv: if (record) out += TsvRecord(*record, checked ? &loads : nullptr) + '\n'; break;
      case Format::Json:
        if (record)
          out += (firstJson ? "\n" : ",\n") + JsonRecord(*record, checked ? &loads : nullptr), firstJson = false;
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

  if (view.failed) return 2;
  if (!audit.Report()) return 1;
  return incomplete ? 3 : 0;
}

}  // namespace
}  // namespace quillon::cli

int main(int argc, char* argv[]) {
  using namespace quillon;
  cli::PrepareConsole();
  auto parsed = cli::ParseArguments(cli::CommandLineArguments(argc, argv));
  if (auto* error = std::get_if<std::string>(&parsed)) {
    std::fprintf(stderr, "quillon-scan: %s\nTry 'quillon-scan --help'.\n", error->c_str());
    return 2;
  }
  const auto& options = std::get<cli::Options>(parsed);
  if (options.help) {
    std::fputs(cli::HelpText().c_str(), stdout);
    return 0;
  }
  return cli::Run(options);
}
