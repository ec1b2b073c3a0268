#include "session/message_list.h"

#include "imap/list_replies.h"
#include "session/display_text.h"
#include "session/message_list_model.h"

#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <algorithm>

MessageList::MessageList(Session& session, const Controls& controls) : s_(session), c_(controls) {}

imap::ListRefusal MessageList::parseSizeReply() {
    const imap::SizeReply reply =
        imap::parseSizeReply(s_.replyBuffer, s_.currentTag(), s_.messageCount, s_.listRowBound);
    c_.mailList->clear();
    if (reply.refusal != imap::ListRefusal::None)
        return reply.refusal;
    std::vector<std::vector<std::string>> rows;
    rows.reserve(reply.rows.size());
    for (const imap::SizeRow& row : reply.rows)
        rows.push_back({row.caption, row.size});
    c_.mailList->addRows(std::move(rows));
    for (std::size_t i = 0; i < reply.rows.size(); ++i)
        c_.mailList->setUid(int(i), reply.rows[i].uid);
    return imap::ListRefusal::None;
}

imap::ListRefusal MessageList::parseHeaderReply() {
    const long long rows = std::min<long long>(s_.messageCount, c_.mailList->count());
    const imap::HeaderReply reply =
        imap::parseHeaderReply(s_.replyBuffer, s_.currentTag(), rows, s_.messageCount);
    if (reply.refusal != imap::ListRefusal::None) {
        c_.mailList->clear();
        std::string().swap(s_.replyBuffer);
        return reply.refusal;
    }
    std::vector<std::vector<QString>> cells;
    cells.reserve(reply.rows.size());
    for (const imap::HeaderCells& row : reply.rows)
        cells.push_back({textOf(row.subject), textOf(row.from), textOf(row.to), textOf(row.date)});
    c_.mailList->appendSubItemsToRows(std::move(cells));
    // The reply has been read whole; what is left of it is not looked at again.
    std::string().swap(s_.replyBuffer);
    return imap::ListRefusal::None;
}

void MessageList::mailListView1Click() {
    select(s_.downloadIdle);
}

void MessageList::mailListView1KeyDown() {
    select(true);
}

void MessageList::select(bool enableDownload) {
    // While a block transfer runs, the download stays bound to what was selected when it began.
    if (c_.Timer1->isActive())
        return;
    if (enableDownload)
        c_.Button3->setEnabled(true);
    const QModelIndexList rows = c_.mailListView1->selectionModel()
                                     ? c_.mailListView1->selectionModel()->selectedRows()
                                     : QModelIndexList();
    if (rows.isEmpty()) {
        c_.Label_Message->setText(QStringLiteral("0"));
        return;
    }
    const int row = rows.first().row();
    // The SIZE cell alone: a row whose size the server did not give must not borrow digits from
    // its subject or date as the size to download.
    const std::string* size = c_.mailList->subItem(row, 0);
    s_.selectedSize = size ? imap::digitRunAt(*size, 1) : std::string();
    s_.selectedUid = c_.mailList->uidOf(row);
    c_.Label_Message->setText(QString::number(row + 1));
    if (onNumberShown)
        onNumberShown();
}
