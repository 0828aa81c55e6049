// quillon-scan's command line: what the user asked for, or why the arguments are wrong.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "pkg/package.h"
#include "record_output.h"

namespace quillon::cli {

enum class Format { Text, Tsv, Json };

// What a run does: scan (the default), or only print a text.
enum class Action { Scan, Help, Version, Usage };

struct Options {
  Action action = Action::Scan;  // Usage: no arguments at all, which is not taken for a scan
  std::u16string path;           // as typed: the lines show it so
  std::u16string masks;
  bool pathGiven = false;  // PATH and MASKS typed, not the defaults: for the hints
  bool masksGiven = false;
  Format format = Format::Text;
  // --fields LIST: the TSV columns or JSON keys to write, in this order (checked names);
  // empty for all.
  std::vector<std::string> fields;
  bool failuresOnly = false;                // --failures-only: only the files that fail an audit
  std::optional<int> expect;                // --expect 32|64
  std::vector<std::string> expectMachines;  // --expect-machine LIST: the machines allowed
  bool expectLoadable = false;              // --expect-loadable
  std::vector<std::string> expectFlags;     // --expect-flags LIST: aslr, dep, cfg, ...
  std::string expectVersion;                // --expect-version A.B.C.D (product version)
  struct Report {
    std::string kind;  // "junit" or "sarif"
    std::u16string file;
  };
  std::vector<Report> reports;  // --report junit:FILE, --report sarif:FILE
  // --signatures: each listed image's Authenticode signatures (read whole); the audits and
  // --trust ask for it too.
  bool signatures = false;
  bool expectSigned = false;            // --expect-signed
  std::string expectSigner;             // --expect-signer TEXT (UTF-8)
  std::vector<std::u16string> trust;    // --trust FILE|DIR: roots beyond the system's
  std::vector<std::u16string> dllPath;  // --dll-path DIR: searched after the system
  bool allowUnreadable = false;         // folders that cannot be listed do not make the run fail
  bool allowEmpty = false;              // --allow-empty: audits of no listed file pass
  std::size_t jobs = 0;                 // --jobs N: files read at once; 0: a few per core
  bool quiet = false;
  // --packages: files matching packageMasks whose bytes are a container are looked into, and
  // their entries matching MASKS listed as files (pkg/package.h); --package-masks MASKS.
  bool packages = false;
  std::u16string packageMasks = DefaultPackageMasks();
};

// args excludes the program name. Defaults are the window's: its start path and masks. Short
// options may be joined and take their value joined or as the next argument, as getopt reads
// them ("-qj4", "-qj 4"); long ones take it after "=" or as the next argument; options and
// operands may come in any order, and "--" ends the options. The error is one line.
std::variant<Options, std::string> ParseArguments(const std::vector<std::u16string>& args);

std::string HelpText();
// What no arguments at all print (on stderr): the synopsis, examples and where the rest is.
std::string UsageText();

// The TSV columns or JSON keys to write (format tsv or json): those of --fields, else all.
FieldSelection ChosenFields(const Options& options);
// Whether the scan keeps each file's record: its fields are printed or judged.
bool NeedsRecords(const Options& options);
// Whether the records need the image inspection: fields of the image are printed, or judged.
bool NeedsImageInspection(const Options& options);
// Whether the images need the load check: load or cannot_start is printed, or judged.
bool NeedsLoadCheck(const Options& options);
// Whether any audit (--expect...) was asked for.
bool HasAudit(const Options& options);

}  // namespace quillon::cli
