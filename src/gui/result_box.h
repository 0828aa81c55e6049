// RichEdit1's line interface: the result box as plain text lines over a QPlainTextEdit.
// UI thread only. Each operation is one text operation, so the box redraws once per step.
#pragma once

#include <QPlainTextEdit>

#include "presenter.h"

class TRichEditLines final : public quillon::ResultBox {
 public:
  explicit TRichEditLines(QPlainTextEdit& edit) : edit_(edit) {}

  std::int64_t Count() const override;
  std::vector<std::u16string> Lines() const override;
  void AddLines(const std::vector<std::u16string>& lines) override;
  void SetLines(const std::vector<std::u16string>& lines) override;
  void Clear() override;
  void BeginUpdate() override;
  void EndUpdate() override;
  std::optional<std::uint64_t> Revision() const override;

 private:
  QPlainTextEdit& edit_;
  int updateDepth_ = 0;
};
