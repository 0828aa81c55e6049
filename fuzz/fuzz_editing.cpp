// The box's editing on any text: names in any script, lone surrogates, marks, line breaks of
// every kind, and any sequence of the user's commands (typing, pasting, deleting by character
// and by word, moving and selecting, cutting, an input method's replace, undo and redo).
// Oracles: the caret always stands at a character boundary inside the text; offsets and
// positions map back and forth; the text's length matches its offsets; undoing every edit
// gives the starting text back and redoing them all gives the final text again.
// Input: the starting lines (UTF-8, see DecodeFuzzText, split at line breaks), a zero byte,
// then the commands, one byte each, some followed by their text.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "text/line_document.h"
#include "text/text.h"
#include "text/text_breaks.h"

namespace {

using quillon::CaretMove;
using quillon::LineBreak;
using quillon::LineDocument;
using quillon::TextPosition;

std::string Where(const LineDocument& d) {
  return "caret " + std::to_string(d.Caret().line) + ":" + std::to_string(d.Caret().column) +
         " of " + std::to_string(d.LineCount()) +
         " lines: " + quillon::fuzz::Show(d.Text(LineBreak::Lf));
}

void CheckState(const LineDocument& d) {
  for (const TextPosition p : {d.Caret(), d.Anchor()}) {
    QUILLON_FUZZ_CHECK(p.line >= 0 && p.line < d.LineCount(), Where(d));
    const std::u16string_view line = d.Line(p.line);
    QUILLON_FUZZ_CHECK(p.column >= 0 && p.column <= static_cast<std::int64_t>(line.size()),
                       Where(d));
    QUILLON_FUZZ_CHECK(quillon::CaretStopAtOrBefore(line, p.column) == p.column, Where(d));
  }
  const std::int64_t caret = d.OffsetOf(d.Caret(), LineBreak::Lf);
  QUILLON_FUZZ_CHECK(d.PositionOfOffset(caret, LineBreak::Lf) == d.Caret(), Where(d));
  const std::int64_t crlf = d.OffsetOf(d.Caret(), LineBreak::CrLf);
  QUILLON_FUZZ_CHECK(d.PositionOfOffset(crlf, LineBreak::CrLf) == d.Caret(), Where(d));
  QUILLON_FUZZ_CHECK(
      d.TextLength(LineBreak::Lf) == static_cast<std::int64_t>(d.Text(LineBreak::Lf).size()),
      Where(d));
  QUILLON_FUZZ_CHECK(
      d.SelectedText(LineBreak::Lf) == d.TextBetween(d.SelectionStart(), d.SelectionEnd()),
      Where(d));
}

void CheckStops(std::u16string_view line) {
  const std::vector<std::int64_t> stops = quillon::CaretStops(line);
  QUILLON_FUZZ_CHECK(!stops.empty() && stops.front() == 0 &&
                         stops.back() == static_cast<std::int64_t>(line.size()),
                     quillon::fuzz::Show(std::u16string(line)));
  for (std::size_t k = 1; k < stops.size(); ++k)
    QUILLON_FUZZ_CHECK(stops[k] > stops[k - 1], quillon::fuzz::Show(std::u16string(line)));
  for (std::int64_t column = 1; column <= static_cast<std::int64_t>(line.size()); ++column) {
    const std::int64_t from = quillon::BackspaceStop(line, column);
    QUILLON_FUZZ_CHECK(from >= 0 && from < column, quillon::fuzz::Show(std::u16string(line)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t zero = input.find('\0');
  const std::u16string start = quillon::fuzz::DecodeFuzzText(input.substr(0, zero));
  std::string_view commands =
      zero == std::string_view::npos ? std::string_view() : input.substr(zero + 1);

  // Lines as the document keeps them: split at every break it knows (CR LF, CR, LF, U+2029).
  std::vector<std::u16string> lines(1);
  for (std::size_t i = 0; i < start.size(); ++i) {
    const char16_t c = start[i];
    if (c != u'\r' && c != u'\n' && c != 0x2029) {
      lines.back() += c;
      continue;
    }
    if (c == u'\r' && i + 1 < start.size() && start[i + 1] == u'\n') ++i;
    lines.emplace_back();
  }
  LineDocument d;
  d.SetLines(lines);
  const std::u16string before = d.Text(LineBreak::Lf);
  for (const auto& line : lines) CheckStops(line);

  static constexpr CaretMove kMoves[] = {
      CaretMove::Left,       CaretMove::Right,   CaretMove::WordLeft,
      CaretMove::WordRight,  CaretMove::Up,      CaretMove::Down,
      CaretMove::LineStart,  CaretMove::LineEnd, CaretMove::DocumentStart,
      CaretMove::DocumentEnd};
  while (!commands.empty()) {
    const auto op = static_cast<std::uint8_t>(commands.front());
    commands.remove_prefix(1);
    const bool select = (op & 0x80) != 0;
    switch (op % 15) {
      case 0:
      case 1: {  // typing or pasting: up to 7 bytes of text
        const std::size_t n = std::min<std::size_t>((op >> 4) & 7, commands.size());
        d.InsertText(quillon::fuzz::DecodeFuzzText(commands.substr(0, n)));
        commands.remove_prefix(n);
        break;
      }
      case 2:
        d.Backspace();
        break;
      case 3:
        d.DeleteForward();
        break;
      case 4:
        d.DeleteWordBefore();
        break;
      case 5:
        d.DeleteWordAfter();
        break;
      case 6:
        d.MoveCaret(kMoves[(op >> 3) % 10], select);
        break;
      case 7:
        d.SetCaret({(op >> 3) % 4, (op >> 1) % 9}, select);
        break;
      case 8:
        d.SelectAll();
        break;
      case 9:
        d.SelectWordAt({(op >> 4) % 3, (op >> 2) % 7});
        break;
      case 10:
        d.SelectLine((op >> 4) % 3);
        break;
      case 11:
        d.CutSelection(LineBreak::CrLf);
        break;
      case 12: {
        const std::size_t n = std::min<std::size_t>(2, commands.size());
        d.ReplaceAroundCaret(-static_cast<std::int64_t>((op >> 4) % 4), (op >> 6) % 4,
                             quillon::fuzz::DecodeFuzzText(commands.substr(0, n)));
        commands.remove_prefix(n);
        break;
      }
      case 13:
        d.Undo();
        break;
      default:
        d.Redo();
        break;
    }
    CheckState(d);
  }
  const std::u16string after = d.Text(LineBreak::Lf);
  int undone = 0;
  while (d.CanUndo()) {
    d.Undo();
    CheckState(d);
    ++undone;
  }
  QUILLON_FUZZ_CHECK(d.Text(LineBreak::Lf) == before,
                     "after " + std::to_string(undone) +
                         " undos: " + quillon::fuzz::Show(d.Text(LineBreak::Lf)) + " instead of " +
                         quillon::fuzz::Show(before));
  for (int k = 0; k < undone; ++k) d.Redo();  // just those: older redos may lie beneath
  QUILLON_FUZZ_CHECK(
      d.Text(LineBreak::Lf) == after,
      quillon::fuzz::Show(d.Text(LineBreak::Lf)) + " instead of " + quillon::fuzz::Show(after));
  return 0;
}
