/*
 * Gives a QListWidget rows of one fixed height through its own delegate. sizeHint keeps the
 * style's width but replaces the height. paint either leaves the drawing to the style or draws the
 * text itself at a set indent.
 */
#include "platform/qt/ListBox.h"

#include <QPainter>

namespace platform {

QSize TFixedRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
  return {QStyledItemDelegate::sizeHint(option, index).width(), height_};
}

void TFixedRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
  // Drawing it here paints only the text, left-aligned and vertically centred in the Text colour,
  // with no selection or icon painting from the style.
  if (textIndent_ < 0) return QStyledItemDelegate::paint(painter, option, index);
  const QPalette::ColorGroup group =
      (option.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
  painter->save();
  painter->setFont(option.font);
  painter->setPen(option.palette.color(group, QPalette::Text));
  painter->drawText(option.rect.adjusted(textIndent_, 0, 0, 0),
                    Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    index.data(Qt::DisplayRole).toString());
  painter->restore();
}

TListBox::TListBox(QWidget* parent)
    : QListWidget(parent), delegate_(new TFixedRowDelegate(kDefaultItemHeight, this)) {
  setItemDelegate(delegate_);
  setUniformItemSizes(true);
}

void TListBox::SetTextIndent(int indent) {
  delegate_->SetTextIndent(indent);
  viewport()->update();
}

void TListBox::SetItemHeight(int height) {
  delegate_->SetHeight(height);
  // The view must lay its items out again so that it asks sizeHint for the new height; a change of
  // indent only needs a repaint.
  doItemsLayout();
}

}  // namespace platform
