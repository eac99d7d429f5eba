#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTimer>

#include <memory>
#include <vector>

namespace corvanet {

class Rfc2217Session;
class Socket;

// Serves one COM port to one RFC 2217 client at a time on its own TCP port.
//
// The socket comes configured by the owner (bind address, allowed peers, keepalive, and with
// setListenWhileConnected(true) a new client taking over), the same way as the owner's other
// listeners. A client is accepted, the port opened for it (a port held by any other client of
// the process refuses it: it gets one line of text saying why and the connection is closed),
// and when it leaves the port is closed and the next client is served. A session that cannot
// go on (its device lost, or away too long) is ended the same way: a line saying why, then the
// close.
//
// On a shared COM (DeviceShare::isShared) it goes on listening while it serves and gives each
// client a session and a connection of its own, up to kMaxSharedClients at once: they all hold
// the COM together.
//
// It listens again whatever ended its client, or turned one away. Should listening again fail
// (another program took the port meanwhile), that is a failure() and it tries again every
// kListenRetryMs until it listens, saying so.
class Rfc2217Listener : public QObject {
    Q_OBJECT
public:
    Rfc2217Listener(std::unique_ptr<Socket> socket, quint16 tcpPort, int comNumber, const QString& signature,
                    QObject* parent = nullptr);
    ~Rfc2217Listener() override;

    // Starts listening; throws PlatformError when the port cannot be listened on.
    void listen();
    // The TCP port listened on (the one the system chose for port 0).
    quint16 tcpPort() const;
    int comNumber() const { return m_comNumber; }
    // Every client served now ("address:port", accepted when): one, or on a shared COM each.
    QList<QPair<QString, QDateTime>> clients() const;
    // Ends the client (its port closed) and listening; nothing starts again.
    void stop();
    // Whether it takes its next client: it listens, or serves its one client and listens again
    // when that one leaves. False while it could not listen again.
    bool listening() const;

    static constexpr int kListenRetryMs = 1000;
    static constexpr int kMaxSharedClients = 32;

signals:
    // A line for the operator: clients coming, going, refused.
    void notice(const QString& line);
    // A line for the operator about something wrong: it cannot listen again.
    void failure(const QString& line);

private:
    // A client of a shared COM, on its own connection.
    struct SharedClient {
        std::unique_ptr<Socket> socket;
        std::unique_ptr<Rfc2217Session> session;
        QString client;
        QDateTime since;
    };

    void onConnectionRequest(qintptr requestId);
    void serveSharedClient(qintptr requestId);
    void endSharedClient(SharedClient* which, const QString& why);
    void onSocketState();
    void endSession(const QString& why);
    // One line of text for the client before its connection closes: it may be a terminal, and a
    // program learns why its port went away.
    void tellClient(const QString& reason);
    static void tellClientOn(Socket& socket, const QString& reason);
    void listenAgain();
    QString holderName(const QString& client) const;

    std::unique_ptr<Socket> m_socket;
    quint16 m_tcpPort = 0;
    int m_comNumber = 0;
    QString m_signature;
    std::unique_ptr<Rfc2217Session> m_session;
    quint64 m_servedConnection = 0;
    QString m_client; // "address:port" of the client served, for the log once it has gone
    QDateTime m_clientSince;
    bool m_stopped = false;
    bool m_listenFailed = false; // listening again failed: m_listenRetry tries again
    QTimer m_listenRetry;
    std::vector<std::unique_ptr<SharedClient>> m_sharedClients;
};

} // namespace corvanet
