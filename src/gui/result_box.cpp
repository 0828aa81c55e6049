#include "result_box.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace {

// Every line followed by a line break, as the box holds them after an add.
QString Joined(const std::vector<std::u16string>& lines) {
  std::size_t length = 0;
  for (const auto& line : lines) length += line.size() + 1;
  QString text;
  text.reserve(static_cast<qsizetype>(length));
  for (const auto& line : lines) {
    text += QString::fromStdU16String(line);
    text += QLatin1Char('\n');
  }
  return text;
}

}  // namespace

std::int64_t TRichEditLines::Count() const {
  const QTextDocument* doc = edit_.document();
  // The empty line after the last line break is not a line.
  return doc->blockCount() - (doc->lastBlock().text().isEmpty() ? 1 : 0);
}

std::vector<std::u16string> TRichEditLines::Lines() const {
  // The raw text keeps every character as typed (plain text would turn no-break spaces into
  // spaces); blocks are separated by U+2029.
  const QString raw = edit_.document()->toRawText();
  std::vector<std::u16string> lines;
  qsizetype start = 0;
  while (true) {
    const qsizetype end = raw.indexOf(QChar::ParagraphSeparator, start);
    if (end < 0) {
      if (start < raw.size()) lines.push_back(QStringView(raw).mid(start).toString().toStdU16String());
      break;
    }
    lines.push_back(QStringView(raw).mid(start, end - start).toString().toStdU16String());
    start = end + 1;
  }
  return lines;
}

void TRichEditLines::AddLines(const std::vector<std::u16string>& lines) {
  if (lines.empty()) return;
  QTextCursor cursor(edit_.document());
  cursor.movePosition(QTextCursor::End);
  QString text = Joined(lines);
  // Text the user typed without a final line break keeps its own line.
  if (!edit_.document()->lastBlock().text().isEmpty()) text.prepend(QLatin1Char('\n'));
  cursor.insertText(text);
}

void TRichEditLines::SetLines(const std::vector<std::u16string>& lines) {
  edit_.setPlainText(Joined(lines));
}

void TRichEditLines::Clear() { edit_.clear(); }

std::optional<std::uint64_t> TRichEditLines::Revision() const {
  // Counts every change of the document, the user's typing too, with undo off as well.
  return static_cast<std::uint64_t>(edit_.document()->revision());
}

void TRichEditLines::BeginUpdate() {
  if (updateDepth_++ == 0) edit_.setUpdatesEnabled(false);
}

void TRichEditLines::EndUpdate() {
  if (updateDepth_ > 0 && --updateDepth_ == 0) edit_.setUpdatesEnabled(true);
}
