/*
 * Plays a network connection in memory: the program under test opens, sends, reads and upgrades,
 * while the test supplies the server's side of each step. State usually changes before the
 * matching signal goes out, so a handler that asks the socket from inside the signal sees the new
 * state. Arriving bytes wait in one buffer until they are read, and sent bytes pile up in another
 * for the test to inspect.
 */
#include "scripted_socket.h"

#include "session/app_error.h"

void ScriptedSocket::open() {
    ++opens;
    encrypted_ = false;
    handshaking_ = false;
    tlsFailure_ = TlsFailure::None;
    connectFailure_ = ConnectFailure::Other;
    tlsReason_.clear();
    answerWithoutTls_.clear();
    emit lookup();
    // The throw comes after lookup but before the attempt is marked, so connecting is not raised
    // and there is nothing to accept.
    if (!openFailure.isEmpty())
        throw AppError(openFailure);
    attempting_ = true;
    emit connecting();
}

void ScriptedSocket::close() {
    // Giving up an attempt only counts an abort: disconnected is kept for a line that was open.
    if (attempting_) {
        attempting_ = false;
        ++aborts;
        return;
    }
    if (!open_)
        return;
    open_ = false;
    emit disconnected();
}

void ScriptedSocket::sendText(std::string_view bytes) {
    if (!sendFailure.isEmpty()) {
        const QString message = sendFailure;
        // Cleared before the throw, so one setting fails one send and the next goes through.
        sendFailure.clear();
        throw AppError(message);
    }
    sent += bytes;
}

void ScriptedSocket::receiveText(std::string& into, std::size_t most) {
    // With "abcdef" waiting and a limit of 4, the caller gets "abcd" and "ef" stays for the next
    // read.
    into.assign(pending_, 0, std::min(most, pending_.size()));
    pending_.erase(0, into.size());
}

void ScriptedSocket::accept() {
    attempting_ = false;
    open_ = true;
    if (transport == imap::Transport::Tls) {
        encrypted_ = true;
        emit encrypted();
    }
    emit connected();
}

bool ScriptedSocket::startTls() {
    if (!open_ || encrypted_ || handshaking_ || !pending_.empty())
        return false;
    ++upgrades;
    handshaking_ = true;
    return true;
}

void ScriptedSocket::finishHandshake() {
    handshaking_ = false;
    encrypted_ = true;
    emit encrypted();
}

void ScriptedSocket::failHandshake(TlsFailure failure, const QString& reason,
                                   const std::string& answer) {
    handshaking_ = false;
    attempting_ = false;
    tlsFailure_ = failure;
    tlsReason_ = reason;
    answerWithoutTls_ = answer;
    raise(13);
}

void ScriptedSocket::refuse(int code) {
    attempting_ = false;
    raise(code);
}

void ScriptedSocket::refuse(ConnectFailure why) {
    connectFailure_ = why;
    refuse(1);
}

void ScriptedSocket::arrive(const std::string& bytes) {
    pending_ += bytes;
    emit readyRead();
}

void ScriptedSocket::serverCloses() {
    if (!open_)
        return;
    open_ = false;
    emit disconnected();
}

void ScriptedSocket::failLive(int code) {
    raise(code);
}

void ScriptedSocket::raise(int code) {
    errorCode_ = code;
    emit errorOccurred(code);
    // A handler of errorOccurred may have called clearErrorCode() by now. Then the code is 0 and
    // failure is not raised.
    errorLeftSet = errorCode_ != 0;
    if (errorLeftSet)
        emit failure(QStringLiteral("Socket error %1").arg(code));
}

QStringList ScriptedSocket::sentLines() const {
    QStringList lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = sent.find("\r\n", start);
        // A tail without its CR LF is left out.
        if (end == std::string::npos)
            break;
        lines << QString::fromLatin1(sent.data() + start, qsizetype(end - start));
        start = end + 2;
    }
    return lines;
}

std::string ScriptedSocket::takeSent() {
    std::string out;
    out.swap(sent);
    return out;
}
