// Details of a file: every fact the command line gives for the file a line of the box was made
// from, read when a window's details dialog asks, on a worker of its own, and handed back to
// the UI thread through the front's poster. The facts come from the one field table
// (scan/record_fields.h: RecordFacts), so the dialog shows what JSON names, in JSON's order.
//
// A front's use: while its dialog is open, on each caret move call DetailsTargetOf for the
// caret's line. No target: the line is not a file's (show NoFileText, disable the entry). A
// target: show DetailsTitle, call Request; the facts arrive in the Ready callback, on the UI
// thread, for the latest request only (a newer request supersedes an older one, which is
// cancelled and never delivered).
//
// What is read: the file again from its path (its line said what it was at scan time): its
// image, details, load check (a LoadChecker of the request's own, so nothing is stale) and
// signature (a SignatureVerifier with the system's trust store, made once, on the worker). A
// file gone since the scan gives the path and a status "no longer there"; one whose size
// differs from its line's a status "changed since the scan" before its facts. A package's
// entry (its line's path holds "!" and the entry's path inside) is read again through
// PackageReader from the package file, its load check among the package's images.
//
// A newer request, Cancel and the reader's end stop the read under way, the signature's digest
// too (between two 1 MB blocks, SignatureVerifier::StopWhen), so that neither the next file's
// facts nor a closing window waits for a large file's digest; on Windows, WinVerifyTrust's check
// of a file on disk runs to its end.
//
// Threads: DetailsTargetOf, DetailsTitle, NoFileText and every DetailsReader member run on the
// UI thread. Ready runs on the UI thread through the poster. Ownership: the poster must drop
// closures once the front is gone, or the front must destroy the reader first; destroying the
// reader cancels the read and joins its worker, after which Ready is never called.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/presenter.h"
#include "scan/record_fields.h"
#include "text/line_document.h"

namespace quillon {

class LoadChecker;
class SignatureVerifier;

// The file a line of the box was made from, as the line (or its record) names it.
struct DetailsTarget {
  std::u16string pathText;            // as the line shows it (an entry's: the joined path)
  std::vector<std::u16string> inner;  // an entry's path inside each package, when its record
                                      // is kept; else found again from pathText on the worker
  std::int64_t listedSize = -1;       // the size the line gave
  friend bool operator==(const DetailsTarget&, const DetailsTarget&) = default;
};

// The file of line `line` of the presenter's box: from its record when the scan kept one, else
// from the line's own text when the line was made from a file (it has a record tag). None for
// a line that is not a file's: typed or edited, the summary, the help text, out of range.
std::optional<DetailsTarget> DetailsTargetOf(const ScanPresenter& presenter,
                                             const LineDocument& box, std::int64_t line);

// The fields of a file line's text, parsed from both ends ("64bits - PATH - 123 bytes -
// 2024-01-02 03:04"), so a path holding " - " is still whole. None when the text is not such a
// line.
struct ParsedFileLine {
  int bitnessCode = 0;
  std::u16string pathText;
  std::int64_t size = -1;
};
std::optional<ParsedFileLine> ParseFileLine(std::u16string_view line);

// "Details - NAME" (the file's own name, the last component of an entry's path), or "Details"
// without a target: the dialog's title on every front.
std::u16string DetailsTitle(const DetailsTarget* target);
// What the dialog shows for a line that is not a file's.
std::u16string NoFileText();
// What the dialog shows while the facts are read.
std::u16string ReadingText();

// A file's facts as read: the target they are of, and the facts (RecordFacts, led by a
// "status" fact when the file is gone or changed since the scan).
struct FileDetails {
  std::uint64_t request = 0;  // Request's number
  DetailsTarget target;
  std::vector<RecordFact> facts;
};

// The reading itself, synchronous: what the worker does for one target. verifier may be null
// (no signature fields then). Stops early (facts incomplete) when cancel becomes true.
FileDetails ReadFileDetails(const DetailsTarget& target, const SignatureVerifier* verifier,
                            const std::atomic<bool>* cancel = nullptr);

class DetailsReader {
 public:
  using UiPoster = ScanPresenter::UiPoster;
  using Ready = std::function<void(FileDetails)>;

  // toUi: the front's poster (as the presenter's). ready: called on the UI thread with the
  // latest request's facts.
  DetailsReader(UiPoster toUi, Ready ready);
  ~DetailsReader();
  DetailsReader(const DetailsReader&) = delete;
  DetailsReader& operator=(const DetailsReader&) = delete;

  // Reads target's facts on the worker; cancels an earlier request still under way or queued.
  // Gives the request's number (FileDetails::request).
  std::uint64_t Request(DetailsTarget target);
  // Cancels what is under way or queued (the dialog closed, the caret left the files).
  void Cancel();
  std::uint64_t Latest() const { return latest_; }

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::uint64_t latest_ = 0;
};

}  // namespace quillon
