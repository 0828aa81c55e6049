/*
 * Turns a mistake in the masks, the start path or the report paths into a one-line message before
 * a scan begins. The three checks share no state and can run in any order; each stops at its first
 * error, and an empty error string means success. CheckMasks can also return warnings, which do
 * not make it fail. Text from the user goes through Quoted or CharacterName before it enters a
 * message.
 */
#include "preflight.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "console.h"
#include "scan/file_facts.h"
#include "scan/masks.h"
#include "text/text.h"

namespace quillon::cli {

namespace {

std::string Shown(std::u16string_view text) { return Utf16ToUtf8(ShownText(text)); }

std::string Quoted(std::u16string_view text) { return "'" + Shown(text) + "'"; }

// A character a message names: itself, or its code when it would not show.
std::string CharacterName(char16_t c) {
  // U+0007, for example, is named as "a control character (U+0007)", so the message stays on one
  // line.
  if (BreaksALine(c)) {
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
    return std::string("a control character (") + code + ")";
  }
  return "'" + Utf16ToUtf8(std::u16string(1, c)) + "'";
}

// cmd.exe passes single quotes on as part of an argument.
bool InSingleQuotes(std::u16string_view text) {
  // The size test keeps a lone quote, which is both first and last character, from counting as a
  // pair.
  return text.size() >= 2 && text.front() == u'\'' && text.back() == u'\'';
}

constexpr const char* kSwapped = "did you swap PATH and MASKS?";

}  // namespace

MaskCheck CheckMasks(std::u16string_view maskText, bool masksGiven) {
  MaskCheck check;
  const std::vector<std::u16string> masks = SplitMasks(maskText);
  const std::string count = std::to_string(masks.size());
  for (std::size_t i = 0; i < masks.size() && check.error.empty(); ++i) {
    const std::u16string& mask = masks[i];
    const std::string which = "mask " + std::to_string(i + 1) + " of " + count;
    // The order matters: a blank mask is reported as empty and a forbidden character by name, so
    // only a mask that passes both is compiled, and only one that compiles can earn a warning.
    if (IsBlank(mask)) {
      check.error = which + " is empty (" + Quoted(maskText) + ")";
    } else if (const std::size_t at = FindForbiddenInMask(mask); at != std::u16string::npos) {
      check.error = which + " (" + Quoted(mask) + ") cannot hold " + CharacterName(mask[at]);
      // A separator (a drive's colon on Windows comes first) says it is a path.
      if (masksGiven && mask.find_first_of(u"/\\") != std::u16string::npos)
        check.error += ": " + std::string(kSwapped);
    } else if (const auto compiled = CompiledMask::Compile(mask);
               const auto* error = std::get_if<std::u16string>(&compiled)) {
      check.error = Shown(*error);  // the window's own text, which names the mask
    } else if (Trim(mask).size() != mask.size()) {
      // Trim shortened the mask, so it is not empty and front() and back() are valid.
      const bool leads = IsTrimmed(mask.front()), trails = IsTrimmed(mask.back());
      const char* where = leads && trails ? "begin and end" : leads ? "begin" : "end";
      check.warnings.push_back(which + " (" + Quoted(mask) + ") has a blank at its " +
                               (leads && trails ? "start and end"
                                : leads         ? "start"
                                                : "end") +
                               ", so it matches only names that " + where +
                               " with one (masks are taken as typed); did you mean " +
                               Quoted(Trim(mask)) + "?");
    }
  }
  if (!check.error.empty()) return check;
  // "*.dll,*.exe" gets the suggestion "*.dll;*.exe". A text that already holds a ';' is left
  // alone, as its comma may belong to a name.
  if (maskText.find(u',') != std::u16string::npos && maskText.find(u';') == std::u16string::npos) {
    std::u16string separated(maskText);
    for (char16_t& c : separated)
      if (c == u',') c = u';';
    check.warnings.push_back(Quoted(maskText) +
                             " is one mask, as only ';' separates masks, so it matches only "
                             "names that hold a comma; did you mean " +
                             Quoted(separated) + "?");
  }
  if (InSingleQuotes(maskText))
    check.warnings.push_back(
        "the masks begin and end with a single quote (" + Quoted(maskText) +
        "), so they match only names that hold one; cmd.exe passes single quotes on: "
        "use double quotes there");
  return check;
}

std::variant<StartKind, std::string> CheckStart(const Options& options) {
  const std::u16string& path = options.path;
  if (path.empty()) return std::string("PATH is empty");
  std::error_code error;
  // The error_code overload reports failure without throwing. It follows links, so a link to a
  // folder counts as a folder.
  const std::filesystem::file_status status = std::filesystem::status(TextToPath(path), error);
  if (std::filesystem::is_directory(status)) return StartKind::Folder;
  // Whatever exists and is not a directory is taken as a file.
  if (std::filesystem::exists(status)) return StartKind::File;
  // Comparing with std::errc matches the system's own code through its portable meaning; EACCES
  // then supplies the text.
  std::string message = error == std::errc::permission_denied
                            ? "cannot reach " + Quoted(path) + ": " + std::strerror(EACCES)
                            : Quoted(path) + " was not found";
  if (path.find_first_of(u"*?") != std::u16string::npos)
    message += options.masksGiven ? std::string(" (it looks like a mask: ") + kSwapped + ")"
                                  : " (it looks like a mask: give PATH first, then MASKS)";
  if (InSingleQuotes(path))
    message += " (cmd.exe passes single quotes on: use double quotes there)";
  return message;
}

std::string CheckReports(const Options& options) {
  // CheckWritable gives 0 for success, otherwise an errno value that strerror can word.
  for (const Options::Report& report : options.reports)
    if (const int error = CheckWritable(report.file); error != 0)
      return "cannot write the report " + Quoted(report.file) + ": " + std::strerror(error);
  return {};
}

}  // namespace quillon::cli
