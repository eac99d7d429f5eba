#pragma once

#include <QString>

#include <functional>

namespace corvanet {

class ControlCore;
class FormModel;
class SetupConfirmations;

// Starts, inspects and ends the control's one TCP connection, in both roles, and handles the
// socket's connection-request and error events.
class ConnectionManager {
public:
    // stopPolling ends the server's polling when the server side closes.
    ConnectionManager(ControlCore& control, std::function<void()> stopPolling);

    void SetServer();
    void BeServer();     // throws PlatformError when the socket refuses
    void SetConnect();   // throws PlatformError when the socket refuses
    void Connect();      // throws PlatformError when the socket refuses
    qint32 ConnectStatus();
    void DisConnect();

    void tcpTarlink_ConnectionRequest(qintptr requestId);
    void tcpTarlink_Error(int number, const QString& description);

    static QString stateText(int state); // "" outside 0..9

private:
    // Runs a setup dialog and records a confirmed answer with record. The dialog runs the event
    // loop, in which the control's container may end the control and this manager with it:
    // false then, and the caller returns without touching anything of the control.
    bool runSetupDialog(FormModel& form, void (SetupConfirmations::*record)());
    void startConnecting();
    // The server's side of DisConnect without its event pass: socket, every port, polling.
    void closeServerSide();
    // Tells the client being replaced, before its connection closes, who replaces it.
    void tellReplacedClient(const QString& newPeer);

    ControlCore& m_control;
    std::function<void()> m_stopPolling;
};

} // namespace corvanet
