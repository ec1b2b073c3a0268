// A scripted line server on 127.0.0.1 for tests that need a real socket on the other side: it
// plays a list of steps against each client (send, send in pieces, wait for a line and answer it,
// close, go silent...) and records every line the client sent.
//
// Everything runs on the thread's event loop: no threads, no blocking waits. Tests wait for what
// they expect with waitFor() (wait_for.h) or QTRY_*.
//
// One client at a time: a client that connects while another is being served is accepted by the
// system but left waiting, unread and unanswered, until the current one has gone; then it runs its
// own script from the start. Connection n (1-based) runs scripts[n-1], or the last script when
// there are fewer scripts than connections. No step sends anything on its own accord, so a script
// that does not start with a send is a server that never greets.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

class ScriptedServer : public QObject {
    Q_OBJECT
public:
    // Given a whole line from the client (without its CR LF), the bytes to send back; nothing is
    // sent when it returns an empty array.
    using Reply = std::function<QByteArray(const QByteArray& line)>;

    struct Step {
        enum class Kind { Send, SendPieces, Pause, ExpectLine, Close, Abort, Silent, Flood };
        Kind kind = Kind::Send;
        QByteArray bytes;         // Send, Flood
        QList<QByteArray> pieces; // SendPieces
        int ms = 0;               // SendPieces (between pieces), Pause
        Reply reply;              // ExpectLine (optional)
    };
    using Script = QList<Step>;

    // Sends the bytes as one write.
    static Step send(const QByteArray& bytes);
    // Sends each piece as its own write with `ms` milliseconds between them, so the client sees
    // them arrive apart.
    static Step sendPieces(const QList<QByteArray>& pieces, int ms);
    // Waits `ms` milliseconds without sending.
    static Step pause(int ms);
    // Waits for the next whole line (ended by CR LF) and, when `reply` is given, sends what it
    // returns for that line. Lines that arrived earlier and were not taken yet count first.
    static Step expectLine(Reply reply = {});
    // Shorthand for expectLine with a reply that echoes the line's tag: "bb5 LOGIN ..." with
    // text "OK done" is answered "bb5 OK done\r\n".
    static Step expectLineAnswerTagged(const QByteArray& text);
    // Closes the connection after every byte queued so far has been written (the client sees the
    // data, then an orderly close).
    static Step close();
    // Drops the connection at once; bytes still queued are lost.
    static Step abort();
    // Stops: nothing more is sent and no line is answered, the connection stays open. Lines keep
    // being recorded.
    static Step silent();
    // Sends the chunk over and over for as long as the client stays connected, keeping only a
    // little queued at a time (a server that never stops talking). Lines keep being recorded.
    static Step flood(const QByteArray& chunk);

    // What comes before the first space of a line: the tag of a command.
    static QByteArray tagOf(const QByteArray& line);

    explicit ScriptedServer(QObject* parent = nullptr);
    ~ScriptedServer() override;

    // Listening starts in the constructor on a free port; false only if that failed.
    bool isListening() const;
    quint16 port() const;
    // Stops accepting: later connection attempts are refused. The connection being served stays.
    void stopListening();

    void setScript(const Script& script);
    void setScripts(const QList<Script>& scripts);
    // Answers each line that arrives once the script has run to its end (not after silent(),
    // close() or abort()); with no script, every line.
    void setAutoReply(Reply reply);

    // Every line any client sent, in order, without CR LF.
    QList<QByteArray> receivedLines() const { return lines_; }
    // Every byte any client sent, including an unfinished last line.
    QByteArray receivedBytes() const { return bytes_; }
    // Connections taken into service so far.
    int connectionCount() const { return connections_; }
    bool hasClient() const { return !client_.isNull(); }
    // Whether the last connection served was ended by the client (not by a close or abort step
    // or closeClient()).
    bool clientClosed() const { return clientClosed_; }
    // Whether the current (or last) connection's script has run through all its steps.
    bool scriptFinished() const;

    // Ends the current connection from the test's side, as the close and abort steps do.
    void closeClient();
    void abortClient();

signals:
    void clientConnected();
    void lineReceived(const QByteArray& line);
    void clientDisconnected();

private:
    void takeNextClient();
    void onReadyRead();
    void onDisconnected();
    void advance();
    void answerLeftoverLines();
    void topUpFlood();
    void later(int ms);
    void writeTo(QTcpSocket* socket, const QByteArray& bytes);

    QTcpServer server_;
    QPointer<QTcpSocket> client_;
    QList<Script> scripts_;
    Reply autoReply_;

    Script script_;
    qsizetype step_ = 0;
    qsizetype piece_ = 0;
    bool waitingOnTimer_ = false;
    bool stopped_ = false; // silent, close or abort reached: no more answers
    bool closingByServer_ = false;
    QByteArray flood_;
    quint64 generation_ = 0; // ties timers to the connection that started them

    QByteArray partial_;
    QList<QByteArray> unconsumed_;
    QList<QByteArray> lines_;
    QByteArray bytes_;
    int connections_ = 0;
    bool clientClosed_ = false;
};
