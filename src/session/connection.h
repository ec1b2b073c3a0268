// The connection and the command channel: the connect and disconnect buttons, the handlers of the
// client socket's events, and sendCommand, through which every command leaves the program.
#pragma once

#include "session/controls.h"
#include "session/session.h"

#include <QString>
#include <functional>
#include <string>
#include <string_view>

class ClientSocket;
class Prompts;

class Connection {
public:
    Connection(Session& session, const Controls& controls, ClientSocket& socket, Prompts& prompts);

    void conn();       // click of "connect"
    void disconnect(); // click of "disconnect"
    void dns();        // lookup event
    void connecting(); // connecting event
    void connect();    // connect event
    void discon();     // disconnect event
    void errconn();    // error event
    void socketread(); // read event

    void sendCommand(const std::string& command);

    // Where the bytes read during a download go; the download installs its block reader here.
    // Without one they are appended to fetchBuffer as they come.
    std::function<void(std::string_view)> onFetchBytes;
    // Called after each reset of a closing handler (disconnect, discon, errconn), so that the
    // download can drop what it was waiting for.
    std::function<void()> onClosed;

    // Whether the host text is used as a numeric address: only digits and dots, or empty.
    static bool isAddressText(const QString& host);

    static constexpr int DefaultPort = 143;

private:
    void resetAfterClose();

    Session& s_;
    const Controls& c_;
    ClientSocket& socket_;
    Prompts& prompts_;
};
