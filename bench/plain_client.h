// A plain blocking IMAP client, the peer the benchmarks measure the program against: it sends one
// command, reads until that command's tagged status line has arrived (stepping over literals by
// their length, so a body's bytes are never searched), and sends the next. No event loop, no
// widgets, no file: about the least a client can do on top of the server's own cost per command.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QElapsedTimer>
#include <QString>
#include <QTcpSocket>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

class PlainClient {
public:
    static constexpr int WaitMs = 120000;

    // Connects and reads the greeting.
    bool open(const QString& host, quint16 port, QString* error) {
        socket_.connectToHost(host, port);
        if (!socket_.waitForConnected(10000))
            return fail(error, QStringLiteral("connect: ") + socket_.errorString());
        socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        begin({});
        return readUntilDone(error);
    }

    // Sends "<tag> <text>" and reads its whole reply; false unless it ends in OK.
    bool command(const std::string& text, QString* error) {
        std::string tag = "p";
        tag += std::to_string(++tags_);
        begin(QByteArray::fromStdString(tag + " "));
        socket_.write(QByteArray::fromStdString(tag + " " + text + "\r\n"));
        if (!readUntilDone(error))
            return false;
        if (!statusLine().startsWith(tag_ + "OK"))
            return fail(error,
                        QStringLiteral("server refused %1: %2")
                            .arg(QString::fromStdString(text), QString::fromLatin1(statusLine())));
        return true;
    }

    // "FETCH n BODY[]<offset.count>": appends the returned bytes to *out.
    bool fetchBlock(int number, qint64 offset, qint64 count, QByteArray* out, QString* error) {
        if (!command("FETCH " + std::to_string(number) + " BODY[]<" + std::to_string(offset) + "." +
                         std::to_string(count) + ">",
                     error))
            return false;
        if (literals_.empty())
            return fail(error, QStringLiteral("no literal in the reply to a block request"));
        out->append(buffer_.constData() + literals_.front().first, literals_.front().second);
        return true;
    }

    // The last command's reply, untagged lines and literals included, and its tagged line.
    const QByteArray& reply() const { return buffer_; }
    QByteArray statusLine() const { return buffer_.mid(lineStart_, statusEnd_ - lineStart_); }
    qint64 bytesReceived() const { return received_; }

    void logout() {
        socket_.write("z LOGOUT\r\n");
        socket_.waitForBytesWritten(1000);
        socket_.disconnectFromHost();
    }

private:
    static bool fail(QString* error, const QString& why) {
        *error = why;
        return false;
    }

    void begin(const QByteArray& tag) {
        tag_ = tag;
        // What came after the last reply (nothing, for a client that waits for each) stays.
        buffer_.remove(0, statusEnd_ + (statusEnd_ > 0 ? 2 : 0));
        pos_ = lineStart_ = 0;
        statusEnd_ = 0;
        literalEnd_ = -1;
        literals_.clear();
    }

    // Walks the new bytes line by line; a line ending in {n} continues after n bytes of literal.
    // The greeting (no tag) is its first line; a command's reply ends with the line that starts
    // with its tag.
    bool scan() {
        for (;;) {
            if (literalEnd_ >= 0) {
                if (buffer_.size() < literalEnd_)
                    return false;
                pos_ = literalEnd_;
                literalEnd_ = -1;
            }
            const qsizetype eol = buffer_.indexOf("\r\n", pos_);
            if (eol < 0) {
                pos_ = std::max(pos_, buffer_.size() - 1);
                return false;
            }
            if (eol > pos_ && buffer_[eol - 1] == '}') {
                const qsizetype open = buffer_.lastIndexOf('{', eol - 1);
                bool ok = false;
                const qint64 size =
                    open >= lineStart_ ? buffer_.mid(open + 1, eol - open - 2).toLongLong(&ok) : 0;
                if (ok) {
                    literals_.emplace_back(eol + 2, size);
                    literalEnd_ = eol + 2 + size;
                    continue;
                }
            }
            if (QByteArrayView(buffer_).sliced(lineStart_).startsWith(tag_)) {
                statusEnd_ = eol;
                return true;
            }
            pos_ = lineStart_ = eol + 2;
        }
    }

    bool readUntilDone(QString* error) {
        QElapsedTimer limit;
        limit.start();
        while (!scan()) {
            if (limit.elapsed() > WaitMs)
                return fail(error, QStringLiteral("no answer within %1 s").arg(WaitMs / 1000));
            if (!socket_.waitForReadyRead(1000) &&
                socket_.state() != QAbstractSocket::ConnectedState)
                return fail(error, QStringLiteral("connection lost: ") + socket_.errorString());
            const QByteArray bytes = socket_.readAll();
            received_ += bytes.size();
            buffer_ += bytes;
        }
        return true;
    }

    QTcpSocket socket_;
    QByteArray buffer_;
    QByteArray tag_;
    qsizetype pos_ = 0;         // where the scan goes on
    qsizetype lineStart_ = 0;   // where the current line (with its literals) began
    qsizetype statusEnd_ = 0;   // end of the tagged line, before its CR LF
    qsizetype literalEnd_ = -1; // a literal being waited for ends here
    std::vector<std::pair<qsizetype, qint64>> literals_; // offset in the reply, size
    qint64 received_ = 0;
    int tags_ = 0;
};
