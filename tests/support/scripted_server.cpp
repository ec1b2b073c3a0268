/*
 * Plays a script of steps against one client socket at a time, driven by socket signals and
 * timers. takeNextClient picks the script and resets the state of the connection, and onReadyRead
 * cuts the arriving bytes into lines. Both then call advance, which runs steps until one must wait
 * or stops the script. Once the steps have run out, lines not taken by a step go to the automatic
 * reply. When the socket ends, onDisconnected lets it go and queues the next takeNextClient.
 */
#include "scripted_server.h"

#include <QHostAddress>
#include <QTimer>

#include <algorithm>

namespace {
// A flooding server keeps only this much queued, so memory stays flat however long it runs.
constexpr qint64 FloodQueueLimit = 64 * 1024;
} // namespace

ScriptedServer::Step ScriptedServer::send(const QByteArray& bytes) {
    Step s;
    s.kind = Step::Kind::Send;
    s.bytes = bytes;
    return s;
}

ScriptedServer::Step ScriptedServer::sendPieces(const QList<QByteArray>& pieces, int ms) {
    Step s;
    s.kind = Step::Kind::SendPieces;
    s.pieces = pieces;
    s.ms = ms;
    return s;
}

ScriptedServer::Step ScriptedServer::pause(int ms) {
    Step s;
    s.kind = Step::Kind::Pause;
    s.ms = ms;
    return s;
}

ScriptedServer::Step ScriptedServer::expectLine(Reply reply) {
    Step s;
    s.kind = Step::Kind::ExpectLine;
    s.reply = std::move(reply);
    return s;
}

ScriptedServer::Step ScriptedServer::expectLineAnswerTagged(const QByteArray& text) {
    // The text is captured by value because the reply runs long after this call has returned.
    return expectLine([text](const QByteArray& line) { return tagOf(line) + ' ' + text + "\r\n"; });
}

ScriptedServer::Step ScriptedServer::close() {
    Step s;
    s.kind = Step::Kind::Close;
    return s;
}

ScriptedServer::Step ScriptedServer::abort() {
    Step s;
    s.kind = Step::Kind::Abort;
    return s;
}

ScriptedServer::Step ScriptedServer::silent() {
    Step s;
    s.kind = Step::Kind::Silent;
    return s;
}

ScriptedServer::Step ScriptedServer::flood(const QByteArray& chunk) {
    Step s;
    s.kind = Step::Kind::Flood;
    s.bytes = chunk;
    return s;
}

QByteArray ScriptedServer::tagOf(const QByteArray& line) {
    const qsizetype space = line.indexOf(' ');
    return space < 0 ? line : line.left(space);
}

ScriptedServer::ScriptedServer(QObject* parent) : QObject(parent) {
    connect(&server_, &QTcpServer::newConnection, this, &ScriptedServer::takeNextClient);
    // Port 0 lets the system choose a free port, which port() then reports.
    server_.listen(QHostAddress::LocalHost, 0);
}

ScriptedServer::~ScriptedServer() {
    // The socket would report its end to this half-destroyed object otherwise.
    server_.disconnect(this);
    if (client_) {
        client_->disconnect(this);
        client_->abort();
        delete client_;
    }
}

bool ScriptedServer::isListening() const {
    return server_.isListening();
}

quint16 ScriptedServer::port() const {
    return server_.serverPort();
}

void ScriptedServer::stopListening() {
    server_.close();
}

void ScriptedServer::setScript(const Script& script) {
    // A list of one serves every later connection. A connection already in service keeps the copy
    // in script_.
    scripts_ = {script};
}

void ScriptedServer::setScripts(const QList<Script>& scripts) {
    scripts_ = scripts;
}

void ScriptedServer::setAutoReply(Reply reply) {
    autoReply_ = std::move(reply);
}

bool ScriptedServer::scriptFinished() const {
    // Also true before the first client, when both sides are 0.
    return step_ >= script_.size();
}

void ScriptedServer::closeClient() {
    if (!client_)
        return;
    closingByServer_ = true;
    stopped_ = true;
    client_->disconnectFromHost();
}

void ScriptedServer::abortClient() {
    if (!client_)
        return;
    // abort() can emit disconnected before it returns, and onDisconnected reads closingByServer_,
    // so the flags must be set first.
    closingByServer_ = true;
    stopped_ = true;
    client_->abort();
}

void ScriptedServer::takeNextClient() {
    if (client_)
        return; // the newcomer waits in the server's queue until this one has gone
    QTcpSocket* socket = server_.nextPendingConnection();
    // Normal after a disconnect with nobody waiting, since onDisconnected queues this call
    // regardless.
    if (!socket)
        return;
    // Timers started for an earlier connection no longer match and do nothing when they fire.
    ++generation_;
    client_ = socket;
    // connections_ is still the zero-based index here. With two scripts, the first three
    // connections get indexes 0, 1 and 1.
    script_ = scripts_.isEmpty() ? Script{}
                                 : scripts_[std::min<qsizetype>(connections_, scripts_.size() - 1)];
    ++connections_;
    step_ = 0;
    piece_ = 0;
    waitingOnTimer_ = false;
    stopped_ = false;
    closingByServer_ = false;
    clientClosed_ = false;
    flood_.clear();
    partial_.clear();
    unconsumed_.clear();
    connect(socket, &QTcpSocket::readyRead, this, &ScriptedServer::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &ScriptedServer::onDisconnected);
    connect(socket, &QTcpSocket::bytesWritten, this, &ScriptedServer::topUpFlood);
    emit clientConnected();
    advance();
    // It may have sent something while it waited in the queue.
    if (client_ == socket && socket->bytesAvailable() > 0)
        onReadyRead();
}

void ScriptedServer::onReadyRead() {
    if (!client_)
        return;
    const QByteArray data = client_->readAll();
    bytes_ += data;
    partial_ += data;
    qsizetype end;
    // One read may hold several lines or part of one: "ab\r\ncd" yields "ab" and leaves "cd" in
    // partial_ until its line end arrives.
    while ((end = partial_.indexOf("\r\n")) >= 0) {
        const QByteArray line = partial_.left(end);
        partial_.remove(0, end + 2);
        lines_.append(line);
        unconsumed_.append(line);
        emit lineReceived(line);
    }
    advance();
}

void ScriptedServer::onDisconnected() {
    auto* socket = qobject_cast<QTcpSocket*>(sender());
    if (!socket || socket != client_)
        return;
    // The last bytes must be read while client_ is still set, because onReadyRead returns at once
    // without it.
    if (socket->bytesAvailable() > 0)
        onReadyRead();
    clientClosed_ = !closingByServer_;
    client_ = nullptr;
    ++generation_;
    socket->disconnect(this);
    // This runs inside the socket's own signal, so the deletion has to wait for the event loop.
    socket->deleteLater();
    emit clientDisconnected();
    // Not from inside the socket's own signal: the next client starts on a clean stack.
    QTimer::singleShot(0, this, &ScriptedServer::takeNextClient);
}

void ScriptedServer::advance() {
    // The conditions are checked anew for each step, because a step or a slot reached from it may
    // end the connection.
    while (client_ && !waitingOnTimer_ && !stopped_ && step_ < script_.size()) {
        const Step& step = script_[step_];
        switch (step.kind) {
        case Step::Kind::Send:
            writeTo(client_, step.bytes);
            ++step_;
            break;
        case Step::Kind::SendPieces:
            // With three pieces, the first two are each followed by a wait; after the third,
            // piece_ is 3 and the script moves on without one. An empty list is passed over at
            // once.
            if (piece_ < step.pieces.size()) {
                writeTo(client_, step.pieces[piece_]);
                ++piece_;
                if (piece_ < step.pieces.size()) {
                    later(step.ms);
                    return;
                }
            }
            piece_ = 0;
            ++step_;
            break;
        case Step::Kind::Pause:
            // Moved on before the wait, so the timer's call to advance resumes at the step after
            // the pause.
            ++step_;
            later(step.ms);
            return;
        case Step::Kind::ExpectLine: {
            // step_ stays here, and the next onReadyRead tries this step again.
            if (unconsumed_.isEmpty())
                return;
            const QByteArray line = unconsumed_.takeFirst();
            if (step.reply)
                writeTo(client_, step.reply(line));
            ++step_;
            break;
        }
        case Step::Kind::Close:
            ++step_;
            closeClient();
            return;
        case Step::Kind::Abort:
            ++step_;
            abortClient();
            return;
        case Step::Kind::Silent:
            ++step_;
            // Later lines still reach lines_ and unconsumed_, but advance no longer acts on them.
            stopped_ = true;
            return;
        case Step::Kind::Flood:
            ++step_;
            stopped_ = true;
            flood_ = step.bytes;
            // Only the first fill; after that, bytesWritten calls topUpFlood whenever the socket
            // has passed some data on.
            topUpFlood();
            return;
        }
    }
    // Lines that came in during earlier steps and were not taken are answered here too, oldest
    // first.
    if (client_ && !waitingOnTimer_ && !stopped_ && step_ >= script_.size())
        answerLeftoverLines();
}

void ScriptedServer::answerLeftoverLines() {
    while (client_ && !unconsumed_.isEmpty()) {
        const QByteArray line = unconsumed_.takeFirst();
        if (autoReply_)
            writeTo(client_, autoReply_(line));
    }
}

void ScriptedServer::topUpFlood() {
    // An empty chunk would never raise bytesToWrite, and the loop below would not end.
    if (!client_ || flood_.isEmpty())
        return;
    // The queue can pass the limit by less than one chunk: with 1000-byte chunks, 65000 is still
    // below 65536, so one more brings it to 66000.
    while (client_->state() == QAbstractSocket::ConnectedState &&
           client_->bytesToWrite() < FloodQueueLimit)
        client_->write(flood_);
}

void ScriptedServer::later(int ms) {
    waitingOnTimer_ = true;
    const quint64 generation = generation_;
    QTimer::singleShot(ms, this, [this, generation] {
        // The connection that asked for this wait has gone; going on would clear the wait of its
        // successor and run its script early.
        if (generation != generation_)
            return;
        waitingOnTimer_ = false;
        advance();
    });
}

void ScriptedServer::writeTo(QTcpSocket* socket, const QByteArray& bytes) {
    if (socket && !bytes.isEmpty())
        socket->write(bytes);
}
