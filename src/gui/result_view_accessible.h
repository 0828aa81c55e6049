// What screen readers see of RichEdit1 (TRichEditView): an editable, multi-line text with
// Qt's text and editable-text interfaces, answered from the view's LineDocument. Offsets count
// the text as one string with LF between lines; a query copies only the text it asks for, so a
// million lines cost a reader what ten do. Made by Qt's accessibility on the UI thread through
// the factory the view installs; it lives as long as Qt keeps it, and asks the view (through a
// QPointer) for everything, so it may outlive the view.
#pragma once

#include <QAccessibleWidget>
#include <QPointer>

class TRichEditView;

class TRichEditAccessible final : public QAccessibleWidget,
                                  public QAccessibleTextInterface,
                                  public QAccessibleEditableTextInterface {
 public:
  explicit TRichEditAccessible(TRichEditView* view);

  void* interface_cast(QAccessible::InterfaceType type) override;
  QAccessible::State state() const override;
  QString text(QAccessible::Text type) const override;

  // QAccessibleTextInterface
  void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
  int selectionCount() const override;
  void addSelection(int startOffset, int endOffset) override;
  void removeSelection(int selectionIndex) override;
  void setSelection(int selectionIndex, int startOffset, int endOffset) override;
  int cursorPosition() const override;
  void setCursorPosition(int position) override;
  QString text(int startOffset, int endOffset) const override;
  QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                           int* endOffset) const override;
  QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                          int* endOffset) const override;
  QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                       int* endOffset) const override;
  int characterCount() const override;
  QRect characterRect(int offset) const override;
  int offsetAtPoint(const QPoint& point) const override;
  void scrollToSubstring(int startIndex, int endIndex) override;
  QString attributes(int offset, int* startOffset, int* endOffset) const override;

  // QAccessibleEditableTextInterface
  void deleteText(int startOffset, int endOffset) override;
  void insertText(int offset, const QString& text) override;
  void replaceText(int startOffset, int endOffset, const QString& text) override;

 private:
  TRichEditView* view() const;
  // The unit of text (character, word, line...) that holds offset: its start and end.
  std::pair<int, int> unitAt(int offset, QAccessible::TextBoundaryType boundaryType) const;
};

// Qt's factory for TRichEditView; the view installs it once.
QAccessibleInterface* RichEditAccessibleFactory(const QString& className, QObject* object);
