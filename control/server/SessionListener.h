#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <string>

namespace corvanet {

class Host;
class ServerSession;
class Socket;

// Serves our protocol to many clients at once on one listening socket that stays open: each
// accepted connection becomes a ServerSession of its own, holding only the COMs it opens.
//
// The socket comes configured by the owner (bind address, allowed peers, keepalive, TLS). At most
// maxClients sessions are served; a connection beyond that first makes room by closing the
// oldest session that holds no COM and never said a whole message (a silent or half-open
// connection must never keep a real client out); when there is none, the newcomer is told why in a
// notice and closed. With takeover, opening a COM that another session holds takes it: that
// session is told and loses that port alone.
class SessionListener : public QObject {
    Q_OBJECT
public:
    struct Limits {
        int maxClients = 32;
        bool takeover = false;
    };

    // `host` answers the sessions' message boxes and outlives the listener.
    SessionListener(std::unique_ptr<Socket> socket, Host& host, Limits limits, QObject* parent = nullptr);
    ~SessionListener() override; // ends every session (their ports close)

    // Listens on `tcpPort` (0: any); throws PlatformError when it cannot.
    void listen(quint16 tcpPort);
    quint16 tcpPort() const;
    Socket& socket() { return *m_socket; }
    // Whether it takes new clients. (Its socket listens from listen() to stop(), whatever the
    // clients do.)
    bool listening() const;
    // The sessions served now, oldest first.
    QList<const ServerSession*> sessions() const;
    // Tells every client (when `notice` is not empty), ends every session and stops listening.
    void stop(const std::string& notice);

signals:
    // A line for the operator: clients coming, going, refused, taken over.
    void notice(const QString& line);
    // A connection was refused unserved (the reason: "full").
    void refused(const QString& reason);
    void sessionStarted();

private:
    void onConnectionRequest(qintptr requestId);
    bool makeRoom();
    void refuse(std::unique_ptr<Socket> connection, const std::string& notice);
    // Takes COM `com` from the session that holds it for `taker`.
    void takeOver(int com, const ServerSession& taker);
    void onFinished(ServerSession* session, const QString& why);

    std::unique_ptr<Socket> m_socket;
    Host& m_host;
    Limits m_limits;
    QList<ServerSession*> m_sessions;
    bool m_stopped = false;
};

} // namespace corvanet
