// quillon-scan's command line: what the user asked for, or why the arguments are wrong.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quillon::cli {

enum class Format { Text, Tsv, Json };

struct Options {
  std::u16string path;       // as typed: the lines show it so
  std::u16string masks;
  Format format = Format::Text;
  std::optional<int> expect;  // --expect 32|64
  std::vector<std::string> expectMachines;  // --expect-machine LIST: the machines allowed
  bool expectLoadable = false;               // --expect-loadable
  std::vector<std::string> expectFlags;      // --expect-flags LIST: aslr, dep, cfg, ...
  std::string expectVersion;                 // --expect-version A.B.C.D (product version)
  struct Report {
    std::string kind;      // "junit" or "sarif"
    std::u16string file;
  };
  std::vector<Report> reports;               // --report junit:FILE, --report sarif:FILE
  // --signatures: each listed image's Authenticode signatures (read whole); the audits and
  // --trust ask for it too.
  bool signatures = false;
  bool expectSigned = false;                 // --expect-signed
  std::string expectSigner;                  // --expect-signer TEXT (UTF-8)
  std::vector<std::u16string> trust;         // --trust FILE|DIR: roots beyond the system's
  std::vector<std::u16string> dllPath;       // --dll-path DIR: searched after the system
  bool allowUnreadable = false;  // folders that cannot be listed do not make the run fail
  bool allowEmpty = false;       // --allow-empty: audits of no listed file pass
  std::size_t jobs = 0;  // --jobs N: files read at once; 0: a few per core
  bool quiet = false;
  bool help = false;
};

// args excludes the program name. Defaults are the window's: its start path and masks.
std::variant<Options, std::string> ParseArguments(const std::vector<std::u16string>& args);

std::string HelpText();

// Whether records need the image inspection: their fields are printed or judged.
bool NeedsImageInspection(const Options& options);
// Whether any audit (--expect...) was asked for.
bool HasAudit(const Options& options);

}  // namespace quillon::cli
