#pragma once

#include "corvanet/ClientState.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>

namespace corvanet {

class ControlCore;
class Host;
class ServerPortEngine;
class Socket;

// One client of a server that serves many at once, on its own accepted connection: its decoder,
// its ports (port index -> COM), their receive switches and line reports, its send path and its
// back-pressure, carried out by the same engine as the control's Server role. Nothing on its
// path is process-wide but the COM claims, which keep one holder per COM across every client
// and face of the server.
//
// The session ends when its connection does (the peer leaves, a send fails, end() is called):
// its ports close, which gives their COMs back, and ended() tells the owner, who deletes it.
class ServerSession : public QObject {
    Q_OBJECT
public:
    // `host` answers the engine's message boxes (a headless host: log lines) and outlives the
    // session.
    ServerSession(std::unique_ptr<Socket> connection, Host& host, QObject* parent = nullptr);
    ~ServerSession() override;

    // "address:port" of the client, as it connected.
    const QString& peer() const { return m_peer; }
    const QDateTime& since() const { return m_since; }
    // Who holds this session's ports, for other clients ("a Tarlink client at 192.0.2.7:51000").
    QString holderName() const;
    // The COM numbers of its open ports, ascending.
    QList<int> heldComs() const;
    // Whether the client has sent a whole message yet (a silent connection has not).
    bool hasSpoken() const;

    // Sends a notice (reply "6") to the client.
    void tell(const std::string& notice);
    // Closes the port holding COM `com` after telling the client who took it.
    void giveUpCom(int com, const std::string& takerPeer);
    // Run before this session opens a COM another client holds (the server serves with takeover).
    void setTakeOver(std::function<void(int com)> takeOver);
    // Tells the client why (when `notice` is not empty), closes its ports and the connection.
    void end(const std::string& notice, const QString& why);
    bool ended() const { return m_ended; }

signals:
    // The session is over (why, for the log); the owner deletes it later.
    void finished(const QString& why);

private:
    void onConnectionState();
    // A port dropped from a shared COM, or whose shared line another client set up: the client
    // is told (the dropped port is closed).
    void connectSharing();
    void finish(const QString& why);

    std::unique_ptr<ClientState> m_state;
    std::unique_ptr<ControlCore> m_core;
    std::unique_ptr<ServerPortEngine> m_engine;
    QString m_peer;
    QDateTime m_since;
    bool m_ended = false;
};

} // namespace corvanet
