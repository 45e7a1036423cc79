#pragma once
// A list of text lines drawn in rows of a fixed height (16 pixels unless set otherwise), the
// same for every row whatever the font. Main thread only (a widget).
#include <QListWidget>
#include <QStyledItemDelegate>

namespace platform {

// Gives every row of a list view the same height, and optionally draws each row's text at a
// fixed distance from the row's left edge, so that it can line up with text outside the list.
class TFixedRowDelegate : public QStyledItemDelegate {
 public:
  TFixedRowDelegate(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}
  int Height() const { return height_; }
  void SetHeight(int height) { height_ = height; }
  // Negative: the style's own placement.
  int TextIndent() const { return textIndent_; }
  void SetTextIndent(int indent) { textIndent_ = indent; }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;

 private:
  int height_;
  int textIndent_ = -1;
};

class TListBox : public QListWidget {
 public:
  static constexpr int kDefaultItemHeight = 16;

  explicit TListBox(QWidget* parent);
  // The height of one row in pixels.
  int ItemHeight() const { return delegate_->Height(); }
  void SetItemHeight(int height);
  // Where each line's text starts, in pixels from the left edge of the rows.
  int TextIndent() const { return delegate_->TextIndent(); }
  void SetTextIndent(int indent);

 private:
  TFixedRowDelegate* delegate_;  // owned by the list (Qt parent)
};

}  // namespace platform
