#include "app/message_list_tip.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QHelpEvent>
#include <QStyle>
#include <QTextDocument>
#include <QToolTip>

bool MessageListTip::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                               const QStyleOptionViewItem& option, const QModelIndex& index) {
    const QString hint = view ? view->toolTip() : QString();
    if (event->type() != QEvent::ToolTip || hint.isEmpty())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const bool cutOff = index.isValid() && isCutOff(option, index, view);
    const QString text = cutOff ? index.data(Qt::DisplayRole).toString() : QString();
    // Tied to the cell, so the next cell under the pointer gets its own tip.
    QToolTip::showText(event->globalPos(), tipText(hint, text, cutOff), view->viewport(),
                       option.rect);
    return true;
}

QString MessageListTip::tipText(const QString& hint, const QString& wholeText, bool cutOff) {
    if (!cutOff)
        return hint;
    const QString tip = wholeText + QLatin1Char('\n') + hint;
    // A subject such as "<b>offer</b>" would otherwise be read as markup.
    return Qt::mightBeRichText(tip) ? Qt::convertFromPlainText(tip, Qt::WhiteSpaceNormal) : tip;
}

bool MessageListTip::isCutOff(const QStyleOptionViewItem& option, const QModelIndex& index,
                              const QAbstractItemView* view) const {
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    if (item.text.isEmpty())
        return false;
    const QStyle* style = view->style();
    // The room the style gives the text: its rectangle less the margin on either side, as the
    // style draws it.
    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &item, view);
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    const int room = textRect.width() - 2 * margin;
    return item.fontMetrics.horizontalAdvance(item.text) > room;
}
