// The message list's tip: resting the pointer on the list shows the list's own hint (its tool
// tip); on a cell whose text its column cuts off, the whole text comes first and the hint below.
#pragma once

#include <QStyledItemDelegate>

class MessageListTip : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // The tip for a cell: the hint alone, or the whole text and the hint on the line below.
    // Shown as plain text, also when the text looks like markup.
    static QString tipText(const QString& hint, const QString& wholeText, bool cutOff);

private:
    bool isCutOff(const QStyleOptionViewItem& option, const QModelIndex& index,
                  const QAbstractItemView* view) const;
};
