/*
 * Runs "tarlink serve". The constructor fixes which COM devices may be opened and wires the events
 * of the listening socket and the session listener to stderr lines and activity counters. start
 * then brings up, in order, the trace, the listener, the RFC 2217 listeners, the status listener
 * and the DNS-SD records, stopping at the first that fails. A signal ends it through onSignal,
 * which takes things down: records first, then RFC 2217, then the clients with a notice, then the
 * event loop.
 */
#include "ServeCommand.h"

#include "Say.h"
#include "platform/ComPortMap.h"
#include "corvanet/ConsoleHost.h"
#include "ListenerSetup.h"
#include "Rfc2217Serving.h"
#include "ServeAdvertising.h"
#include "serving/DeviceShare.h"
#include "serving/ServerActivity.h"
#include "platform/Socket.h"
#include "platform/TlsConfiguration.h"
#include "protocol/Notices.h"
#include "server/SessionListener.h"
#include "StopSignals.h"
#include "status/PortRates.h"
#include "status/StatusServer.h"
#include "status/StatusSnapshot.h"
#include "trace/WireTrace.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSslCertificate>

#include <cstdio>

namespace corvanet {

ServeCommand::ServeCommand(const ServeOptions& options, QObject* parent)
    : QObject(parent)
    , m_options(options)
    , m_host(std::make_unique<ConsoleHost>())
{
    // Only what the operator named is served: a number a client sends never falls through to
    // /dev/ttyS*.
    ComPortMap::serveMappings(options.comDevices);
    DeviceShare::setSharedNumbers(options.sharedComs);

    // The socket is moved into SessionListener; the reference kept here is used only to connect
    // its signals below.
    std::unique_ptr<Socket> listening = SocketFactory::create();
    Socket& socket = *listening;
    m_sessions = new SessionListener(std::move(listening), *m_host,
                                     SessionListener::Limits {options.maxClients, options.takeover}, this);
    m_rfc2217 = new Rfc2217Serving(this);
    CountRefusedConnections(socket, ServerActivity::tarlinkFace());
    connect(&socket, &Socket::peerRefused, this, [](const QString& peer) {
        say(QStringLiteral("refused a connection from %1: not allowed by --allow").arg(peer));
    });
    connect(&socket, &Socket::connectionDropped, this, [](const QString& peer, const QString& reason) {
        say(QStringLiteral("closed a connection from %1: %2").arg(peer, reason));
    });
    connect(&socket, &Socket::connectionTurnedAway, this, [](const QString& peer) {
        say(QStringLiteral("turned away a connection from %1: too many came at once").arg(peer));
    });
    connect(m_sessions, &SessionListener::notice, this, &say);
    connect(m_sessions, &SessionListener::sessionStarted, this, [] { ++ServerActivity::tarlinkFace().accepted; });
    connect(m_sessions, &SessionListener::refused, this,
            [](const QString& reason) { ++ServerActivity::tarlinkFace().refused[reason]; });

    // SIGINT and SIGTERM reach the event loop through a pipe, so shutdown runs as a normal event.
    WatchStopSignals(this, [this] { onSignal(); });
}

ServeCommand::~ServeCommand() = default;

bool ServeCommand::start()
{
    // Before listening: a trace asked for but impossible stops serve before any client comes.
    if (!m_options.traceFile.isEmpty() || !m_options.traceFolder.isEmpty()) {
        // The cast comes before the multiplication so the limit is counted in 64 bits: 4096 MiB
        // gives 4294967296 bytes, which an int could not hold.
        m_trace = std::make_unique<WireTrace>(WireTrace::Target {
            m_options.traceFile, m_options.traceFolder, qint64(m_options.traceMaxMiB) * 1024 * 1024});
        QString error;
        if (!m_trace->start(&error)) {
            sayError(QStringLiteral("cannot trace: %1").arg(error));
            // A trace that failed to start is not kept, so nothing later writes through it.
            m_trace.reset();
            return false;
        }
        say(QStringLiteral("tracing the served ports to %1").arg(m_trace->describe()));
    }
    try {
        // Options go onto the socket before listen; a throw from either step ends start with one
        // message naming the address and port.
        ConfigureListener(socket(), m_options);
        m_sessions->listen(m_options.listenPort);
    } catch (const std::exception& e) {
        sayError(QStringLiteral("cannot listen on %1 port %2: %3")
                     .arg(listenAddress())
                     .arg(m_options.listenPort)
                     .arg(QString::fromLocal8Bit(e.what())));
        return false;
    }
    // A device that is not there yet (an adapter not plugged in) is opened when a client asks
    // for it after it appeared: serving goes on.
    for (auto mapping = m_options.comDevices.cbegin(); mapping != m_options.comDevices.cend(); ++mapping) {
        if (!QFileInfo::exists(mapping.value()))
            sayWarning(QStringLiteral("warning: COM%1 (%2) does not exist now; it can be opened once it appears")
                           .arg(mapping.key())
                           .arg(mapping.value()));
    }
    if (!ComPortMap::anyMappingGiven())
        sayWarning(QStringLiteral("serving no COM port: name each device to serve with --com N=DEVICE (for example "
                                  "--com 1=/dev/ttyUSB0), or --com N for /dev/ttyS{N-1}; \"tarlink ports\" lists this "
                                  "machine's serial devices"));
    say(QStringLiteral("listening on %1 port %2").arg(listenAddress()).arg(socket().localPort()));
    // The first certificate in the file describes the server; when the file yields none, value(0)
    // gives a default, empty certificate.
    if (m_options.transport.tls)
        say(QStringLiteral("serving TLS only, as %1; %2").arg(
            DescribeCertificate(QSslCertificate::fromPath(m_options.transport.certificateFile).value(0)),
            m_options.transport.caFile.isEmpty()
                ? QStringLiteral("no client certificate required")
                : QStringLiteral("clients need a certificate signed by %1").arg(m_options.transport.caFile)));
    // A failing RFC 2217 listener fails start, even though the main listener already listens.
    if (!m_rfc2217->start(m_options))
        return false;
    // Set once the listeners are up, before the status listener, which hands this time to every
    // snapshot.
    m_startedAt = QDateTime::currentDateTimeUtc();
    if (m_options.status && !startStatus())
        return false;
    // Advertised last, with the bound port and the RFC 2217 endpoints as they listen now, so no
    // record names a listener that failed to start.
    if (m_options.advertise)
        m_advertising = new ServeAdvertising(m_options, socket().localPort(), m_rfc2217->endpoints(), this);
    return true;
}

bool ServeCommand::startStatus()
{
    QString error;
    std::optional<QSslConfiguration> tls;
    if (m_options.transport.tls) {
        // The status listener serves TLS with the same transport options as the main listener
        // whenever that one does.
        tls = MakeTlsConfiguration(m_options.transport, TlsRole::Server, &error);
        if (!tls) {
            sayError(QStringLiteral("cannot serve the status over TLS: %1").arg(error));
            return false;
        }
    }
    // The same --allow list applies to the status listener.
    AllowedPeers allowed;
    allowed.set(m_options.allowedPeers);
    m_rates = std::make_unique<PortRates>();
    m_status = new StatusServer(
        [this] {
            // The lambda takes a fresh snapshot each time it is called, borrowing members that
            // live as long as this object.
            return TakeStatusSnapshot(ServeParts {&m_options, &socket(), m_sessions, m_rfc2217, m_startedAt, m_rates.get()});
        },
        this);
    if (!m_status->start(m_options.statusAddress, m_options.statusPort, allowed, tls, &error)) {
        sayError(QStringLiteral("cannot serve the status on %1 port %2: %3")
                     .arg(m_options.statusAddress.toString())
                     .arg(m_options.statusPort)
                     .arg(error));
        return false;
    }
    // An IPv6 address is put in brackets so the URL stays valid, e.g. ::1 shows as [::1].
    say(QStringLiteral("status on %1://%2:%3/ (metrics at /metrics)")
            .arg(tls ? QStringLiteral("https") : QStringLiteral("http"),
                 m_options.statusAddress.protocol() == QAbstractSocket::IPv6Protocol
                     ? QStringLiteral("[%1]").arg(m_options.statusAddress.toString())
                     : m_options.statusAddress.toString())
            .arg(m_status->port()));
    return true;
}

Socket& ServeCommand::socket() const
{
    return m_sessions->socket();
}

QString ServeCommand::listenAddress() const
{
    return m_options.bindAddress.isEmpty() ? QStringLiteral("all addresses") : m_options.bindAddress;
}

void ServeCommand::onSignal()
{
    // A second signal while stopping does nothing, so the teardown below runs only once.
    if (m_stopping)
        return;
    m_stopping = true;
    say(QStringLiteral("stopping: closing every port"));
    delete m_advertising; // withdraws the records first: nobody should find a server that stops
    m_advertising = nullptr;
    m_rfc2217->stop();
    // Each client hears why its connection ends before it does.
    m_sessions->stop(protocol::StoppingNotice());
    // Exit code 0: a signal is a normal end of serving.
    QCoreApplication::exit(0);
}

} // namespace corvanet
