#pragma once

#include <QHostAddress>
#include <QMap>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include "corvanet/TransportOptions.h"
#include "platform/TcpSocket.h"

#include <memory>

namespace corvanet {

class ConsoleHost;
class Rfc2217Serving;
class Tarlink;

// Options of "tarlink serve".
struct ServeOptions {
    quint16 listenPort = 1024;
    QString bindAddress; // empty: every address
    QMap<int, QString> comDevices;
    int keepAliveSeconds = TcpSocket::kDefaultKeepAliveSeconds; // idle time before probes; 0: off
    bool takeover = false;     // a new client replaces the current one
    QList<QPair<QHostAddress, int>> allowedPeers; // empty: every peer
    bool verbose = false;
    // RFC 2217 listeners: (TCP port, COM number), one client each.
    QList<QPair<quint16, int>> rfc2217Listeners;
    TransportOptions transport; // TLS when transport.tls
};

// Runs one control in the server role without a display: listens, serves one client at a time,
// listens again when the client goes away, and closes every port on SIGINT or SIGTERM, after
// which nothing starts again.
class ServeCommand : public QObject {
    Q_OBJECT
public:
    explicit ServeCommand(const ServeOptions& options, QObject* parent = nullptr);
    ~ServeCommand() override;

    // Starts listening; false (with the reason on stderr) when the port cannot be listened on.
    bool start();

private:
    void onSocketState();
    void listenAgain();
    void onSignal();
    QString listenAddress() const;

    ServeOptions m_options;
    std::unique_ptr<ConsoleHost> m_host;
    Tarlink* m_control = nullptr;
    Rfc2217Serving* m_rfc2217 = nullptr;
    bool m_serving = false;
    quint64 m_servedConnection = 0; // the socket's generation while m_serving
    bool m_stopping = false;
};

} // namespace corvanet
