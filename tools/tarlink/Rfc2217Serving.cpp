/*
 * Creates one RFC 2217 listener per configured TCP port and COM pair, each on a socket set up like
 * the main listener, and owns them for status queries and stop(). Listener notices and failures go
 * to the log functions. start() returns false at the first listener that throws; those started
 * before it stay in m_listeners and keep listening until stop().
 */
#include "Rfc2217Serving.h"

#include "Say.h"
#include "ListenerSetup.h"
#include "ServeOptions.h"
#include "TarlinkVersion.h"
#include "serving/ServerActivity.h"
#include "platform/Socket.h"
#include "rfc2217/Rfc2217Listener.h"


namespace corvanet {

Rfc2217Serving::Rfc2217Serving(QObject* parent) : QObject(parent) {}

Rfc2217Serving::~Rfc2217Serving() = default;

bool Rfc2217Serving::start(const ServeOptions& options)
{
    // An empty bind address is shown as "all addresses" in the log lines.
    const QString address = options.bindAddress.isEmpty() ? QStringLiteral("all addresses") : options.bindAddress;
    for (const auto& [tcpPort, com] : options.rfc2217Listeners) {
        std::unique_ptr<Socket> socket = SocketFactory::create();
        try {
            ConfigureListener(*socket, options);
            CountRefusedConnections(*socket, ServerActivity::rfc2217Face());
            // Each listener takes ownership of its socket and announces itself with the tarlink
            // version and its COM number.
            auto listener = std::make_unique<Rfc2217Listener>(
                std::move(socket), tcpPort, com, QStringLiteral("tarlink %1 COM%2").arg(TarlinkVersion()).arg(com));
            connect(listener.get(), &Rfc2217Listener::notice, this, &say);
            connect(listener.get(), &Rfc2217Listener::failure, this, &sayError);
            listener->listen();
            // The port is taken from the listener rather than the options, so the log shows the
            // port it actually listens on.
            say(QStringLiteral("RFC 2217 listening on %1 port %2 for COM%3").arg(address).arg(listener->tcpPort()).arg(com));
            m_listeners.push_back(std::move(listener));
        } catch (const std::exception& e) {
            sayError(QStringLiteral("cannot listen for RFC 2217 on %1 port %2: %3")
                         .arg(address)
                         .arg(tcpPort)
                         .arg(QString::fromLocal8Bit(e.what())));
            return false;
        }
    }
    return true;
}

QList<QPair<quint16, int>> Rfc2217Serving::endpoints() const
{
    QList<QPair<quint16, int>> endpoints;
    for (const auto& listener : m_listeners)
        endpoints.append({listener->tcpPort(), listener->comNumber()});
    return endpoints;
}

QList<Rfc2217Serving::Endpoint> Rfc2217Serving::clients() const
{
    QList<Endpoint> clients;
    // Each listener reports its clients and whether it is listening at the time of the call.
    for (const auto& listener : m_listeners)
        clients.append({listener->tcpPort(), listener->comNumber(), listener->clients(), listener->listening()});
    return clients;
}

void Rfc2217Serving::stop()
{
    // Stopping a listener ends its clients and its listening; the listeners themselves stay owned
    // here.
    for (auto& listener : m_listeners)
        listener->stop();
}

} // namespace corvanet
