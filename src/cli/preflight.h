// What quillon-scan checks before any walk, so that a mistake costs no scan: the masks, the
// start path and the paths the reports are written to. Every error and warning is one line,
// without the "quillon-scan: " that the caller puts before it. The masks are checked as the
// window's search takes them (as typed: nothing is trimmed or split on anything but ';'), so a
// warning says what a suspicious mask will match and the scan still runs.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "cli_options.h"

namespace quillon::cli {

struct MaskCheck {
  std::string error;                  // the first mask the search would refuse; empty if none
  std::vector<std::string> warnings;  // masks that will match other names than they seem to
};
// masksGiven: the masks were typed (not the default), so a mask that looks like a path hints
// that PATH and MASKS were swapped.
MaskCheck CheckMasks(std::u16string_view maskText, bool masksGiven);

// What the start path names: a folder to walk, or one file to check whatever the masks say.
enum class StartKind { Folder, File };
// The start path as the file system sees it, or why it cannot be used (with a hint when it
// looks like a mask or keeps cmd.exe's single quotes).
std::variant<StartKind, std::string> CheckStart(const Options& options);

// Each report's path can be written (an existing file is not emptied, a new one is not left
// behind); the error of the first that cannot, or empty.
std::string CheckReports(const Options& options);

}  // namespace quillon::cli
