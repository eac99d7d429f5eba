#include "Rfc2217Attach.h"

#include "AttachedPty.h"
#include "LocalPty.h"
#include "Reconnector.h"
#include "Say.h"
#include "StopSignals.h"
#include "WireClient.h"
#include "rfc2217/ComPortLine.h"
#include "telnet/ComPortOption.h"

#include <QCoreApplication>

#include <cstdio>

namespace corvanet {

namespace {

using namespace corvanet::comport;

std::string byteValue(int value)
{
    return std::string(1, char(value));
}

} // namespace

int RunRfc2217Attach(const QString& target, const AttachOptions& options)
{
    // rfc2217://HOST:PORT[=LINK]
    QString rest = target.mid(int(qstrlen("rfc2217://")));
    QString link;
    const qsizetype eq = rest.indexOf(u'=');
    if (eq >= 0) {
        link = rest.mid(eq + 1);
        rest = rest.left(eq);
        if (link.isEmpty()) {
            sayError(QStringLiteral("\"%1\" names an empty link").arg(target));
            return 2;
        }
    }
    QString error;
    const std::optional<ServerAddress> server = ServerAddress::parse(rest, &error);
    if (!server || !rest.contains(u':') || rest.endsWith(u']')) {
        sayError(server ? QStringLiteral("rfc2217:// needs HOST:PORT, not \"%1\"").arg(target) : error);
        return 2;
    }
    if (link.isEmpty()) {
        const std::optional<QString> folder = DefaultLinkFolder(&error);
        if (!folder) {
            sayError(error);
            return 1;
        }
        link = DefaultLinkPath(*folder, server->host, QString::number(server->port));
    }
    Rfc2217Attach attach(server->host, server->port, link, options);
    return RunUntilStopped(attach, QStringLiteral("stopping: closing the connection"));
}

Rfc2217Attach::Rfc2217Attach(const QString& host, quint16 port, const QString& link, const AttachOptions& options,
                             QObject* parent)
    : QObject(parent)
    , m_host(host)
    , m_port(port)
    , m_options(options)
    , m_reconnector(new Reconnector([this](QString* error) { return reconnect(error); }, this))
{
    AttachedPty::Handlers handlers;
    handlers.settingsChanged = [this](const PtyLineSettings& now) {
        say(QStringLiteral("line settings %1, handshake %2")
                .arg(QString::fromStdString(now.settings), QString::fromStdString(now.handshake)));
        sendLineSettings();
    };
    handlers.programWrote = [this](std::string_view data) {
        m_client.sendData(data.data(), qsizetype(data.size()));
        updateSendPacing();
    };
    // A program that does not read: the server is asked to stop sending until it took most of it.
    handlers.holdChanged = [this](bool held) {
        if (!m_stopping || held)
            m_client.request(held ? FlowControlSuspend : FlowControlResume, {});
    };
    m_pty = new AttachedPty(link, std::move(handlers), this);
    connect(&m_client, &Rfc2217Client::dataReceived, this,
            [this](const QByteArray& data) { m_pty->deliver(data.constData(), data.size()); });
    connect(&m_client, &Rfc2217Client::answered, this, &Rfc2217Attach::onAnswer);
    connect(&m_client, &Rfc2217Client::bytesWritten, this, &Rfc2217Attach::updateSendPacing);
}

Rfc2217Attach::~Rfc2217Attach()
{
    m_pty->release();
}

QString Rfc2217Attach::label() const
{
    return QStringLiteral("rfc2217://%1:%2").arg(m_host).arg(m_port);
}

bool Rfc2217Attach::start()
{
    QString error;
    if (!m_pty->open(&error)) {
        sayError(error);
        return false;
    }
    const bool connected = m_client.connectTo(m_host, m_port, AttachLimits::kConnectTimeoutMs, &error);
    if (m_stopping) // connecting ran the event loop, where a signal may have stopped everything
        return false;
    if (!connected) {
        sayError(error);
        return false;
    }
    if (!m_pty->createLink(&error)) {
        sayError(error);
        m_client.close(AttachLimits::kCloseTimeoutMs);
        return false;
    }
    m_connected = true;
    setUpRemotePort();
    connect(&m_client, &Rfc2217Client::disconnected, this, &Rfc2217Attach::onConnectionLost);
    std::fprintf(stdout, "%s -> %s\n", qPrintable(m_pty->link()), qPrintable(m_pty->slavePath()));
    std::fflush(stdout);
    say(QStringLiteral("attached %1 at %2 (%3)").arg(label(), m_pty->link(), m_pty->slavePath()));
    return true;
}

void Rfc2217Attach::setUpRemotePort()
{
    sendLineSettings();
    if (m_options.dtr)
        m_client.request(SetControl, byteValue(*m_options.dtr ? DtrOn : DtrOff));
    if (m_options.rts)
        m_client.request(SetControl, byteValue(*m_options.rts ? RtsOn : RtsOff));
    m_client.request(NotifyModemState, {}); // the lines as they are now
    m_suspendedByServer = false;
    if (m_pty->holding())
        m_client.request(FlowControlSuspend, {});
    updateSendPacing();
}

void Rfc2217Attach::sendLineSettings()
{
    for (const auto& [command, value] : LineRequests(m_pty->applied().line))
        m_client.request(command, value);
}

void Rfc2217Attach::updateSendPacing()
{
    m_pty->setReading(!m_stopping && m_connected && !m_suspendedByServer
                      && m_client.bytesToWrite() < AttachLimits::kQueuedSendLimit);
}

void Rfc2217Attach::onAnswer(std::uint8_t command, const std::string& value)
{
    switch (command) {
    case NotifyModemState + kServerOffset: {
        if (value.size() != 1)
            return;
        const int lines = std::uint8_t(value[0]) & (Cd | Cts | Dsr | Ring);
        if (lines == m_modemLines)
            return;
        m_modemLines = lines;
        const auto state = [&](int bit) { return (lines & bit) ? QStringLiteral("on") : QStringLiteral("off"); };
        say(QStringLiteral("remote lines: CD %1, CTS %2, DSR %3, RI %4").arg(state(Cd), state(Cts), state(Dsr), state(Ring)));
        return;
    }
    case FlowControlSuspend + kServerOffset:
        m_suspendedByServer = true;
        updateSendPacing();
        return;
    case FlowControlResume + kServerOffset:
        m_suspendedByServer = false;
        updateSendPacing();
        return;
    case SetBaudRate + kServerOffset:
        if (const std::optional<std::uint32_t> speed = ReadU32(value))
            if (qint64(*speed) != m_pty->applied().line.speed())
                say(QStringLiteral("the server runs the port at %1 bit/s").arg(*speed));
        return;
    default:
        return;
    }
}

void Rfc2217Attach::onConnectionLost(const QString& reason)
{
    if (m_stopping || !m_connected)
        return;
    // The link stays and the program sees no hang-up; what it writes waits in the pty meanwhile.
    m_connected = false;
    updateSendPacing();
    m_reconnector->connectionLost(label(), reason);
}

bool Rfc2217Attach::reconnect(QString* error)
{
    if (m_stopping || m_connected)
        return true;
    const bool connected = m_client.connectTo(m_host, m_port, AttachLimits::kConnectTimeoutMs, error);
    // Connecting ran the event loop: a signal may have stopped everything meanwhile.
    if (m_stopping || !connected)
        return m_stopping;
    m_connected = true;
    setUpRemotePort();
    say(QStringLiteral("reconnected to %1").arg(label()));
    return true;
}

void Rfc2217Attach::stop(int exitCode)
{
    if (m_stopping)
        return;
    m_stopping = true;
    m_reconnector->stop();
    updateSendPacing();
    m_client.close(AttachLimits::kCloseTimeoutMs);
    m_pty->release();
    QCoreApplication::exit(exitCode);
}

} // namespace corvanet
