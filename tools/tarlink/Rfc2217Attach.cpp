#include "Rfc2217Attach.h"

#include "Say.h"
#include "StopSignals.h"
#include "WireClient.h"
#include "rfc2217/ComPortLine.h"
#include "telnet/ComPortOption.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace corvanet {

namespace {

using namespace corvanet::comport;

constexpr int kConnectTimeoutMs = 10000;
constexpr int kCloseTimeoutMs = 3000;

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
            say(QStringLiteral("\"%1\" names an empty link").arg(target));
            return 2;
        }
    }
    QString error;
    const std::optional<ServerAddress> server = ServerAddress::parse(rest, &error);
    if (!server || !rest.contains(u':') || rest.endsWith(u']')) {
        say(server ? QStringLiteral("rfc2217:// needs HOST:PORT, not \"%1\"").arg(target) : error);
        return 2;
    }
    if (link.isEmpty()) {
        const std::optional<QString> folder = DefaultLinkFolder(&error);
        if (!folder) {
            say(error);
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
    , m_link(link)
    , m_options(options)
{
    connect(&m_client, &Rfc2217Client::dataReceived, this, &Rfc2217Attach::onData);
    connect(&m_client, &Rfc2217Client::answered, this, &Rfc2217Attach::onAnswer);
    connect(&m_client, &Rfc2217Client::bytesWritten, this, &Rfc2217Attach::updateSendPacing);
}

Rfc2217Attach::~Rfc2217Attach()
{
    if (m_linkCreated)
        ::unlink(QFile::encodeName(m_link).constData());
    delete m_readable;
    delete m_writable;
    m_pty.close();
}

QString Rfc2217Attach::label() const
{
    return QStringLiteral("rfc2217://%1:%2").arg(m_host).arg(m_port);
}

bool Rfc2217Attach::start()
{
    QString error;
    termios attributes {};
    if (!m_pty.open(&attributes, &error)) {
        say(error);
        return false;
    }
    m_applied = PtyLineSettings::of(attributes);
    const bool connected = m_client.connectTo(m_host, m_port, kConnectTimeoutMs, &error);
    if (m_stopping) // connecting ran the event loop, where a signal may have stopped everything
        return false;
    if (!connected) {
        say(error);
        return false;
    }
    m_readable = new QSocketNotifier(m_pty.master, QSocketNotifier::Read, this);
    m_writable = new QSocketNotifier(m_pty.master, QSocketNotifier::Write, this);
    m_writable->setEnabled(false);
    connect(m_readable, &QSocketNotifier::activated, this, &Rfc2217Attach::readFromProgram);
    connect(m_writable, &QSocketNotifier::activated, this, &Rfc2217Attach::writeToProgram);
    if (!CreatePtyLink(m_link, m_pty.slavePath, &error)) {
        say(error);
        m_client.close(kCloseTimeoutMs);
        return false;
    }
    m_linkCreated = true;
    m_connected = true;
    setUpRemotePort();
    connect(&m_client, &Rfc2217Client::disconnected, this, &Rfc2217Attach::onConnectionLost);
    std::fprintf(stdout, "%s -> %s\n", qPrintable(m_link), qPrintable(m_pty.slavePath));
    std::fflush(stdout);
    say(QStringLiteral("attached %1 at %2 (%3)").arg(label(), m_link, m_pty.slavePath));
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
    if (m_suspendedRemote)
        m_client.request(FlowControlSuspend, {});
    updateSendPacing();
}

void Rfc2217Attach::sendLineSettings()
{
    for (const auto& [command, value] : LineRequests(m_applied.line))
        m_client.request(command, value);
}

void Rfc2217Attach::readFromProgram()
{
    // In packet mode every read starts with a status byte: 0 for data, else flags such as
    // TIOCPKT_IOCTL (the program changed its termios).
    char buffer[64 * 1024 + 1];
    const ssize_t n = ::read(m_pty.master, buffer, sizeof buffer);
    if (n <= 0)
        return;
    // Settings first, so the remote takes them before the bytes written after the change.
    termios attributes {};
    if (::tcgetattr(m_pty.slave, &attributes) == 0) {
        const PtyLineSettings now = PtyLineSettings::of(attributes);
        if (!(now == m_applied)) {
            m_applied = now;
            say(QStringLiteral("line settings %1, handshake %2")
                    .arg(QString::fromStdString(now.settings), QString::fromStdString(now.handshake)));
            sendLineSettings();
        }
    }
    if (buffer[0] == TIOCPKT_DATA && n > 1)
        m_client.sendData(buffer + 1, qsizetype(n - 1));
    updateSendPacing();
}

void Rfc2217Attach::updateSendPacing()
{
    if (m_readable)
        m_readable->setEnabled(!m_stopping && m_connected && !m_suspendedByServer
                               && m_client.bytesToWrite() < kQueuedSendLimit);
}

void Rfc2217Attach::onData(const QByteArray& data)
{
    m_toProgram.append(data);
    if (!m_suspendedRemote && m_toProgram.size() > kHeldHighMark) {
        m_suspendedRemote = true;
        m_client.request(FlowControlSuspend, {});
    }
    writeToProgram();
}

void Rfc2217Attach::writeToProgram()
{
    while (!m_toProgram.isEmpty()) {
        const ssize_t n = ::write(m_pty.master, m_toProgram.constData(), size_t(m_toProgram.size()));
        if (n <= 0)
            break; // the pty is full: go on when it has room
        m_toProgram.remove(0, qsizetype(n));
    }
    if (m_writable)
        m_writable->setEnabled(!m_toProgram.isEmpty());
    if (m_suspendedRemote && m_toProgram.size() < kHeldLowMark && !m_stopping) {
        m_suspendedRemote = false;
        m_client.request(FlowControlResume, {});
    }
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
            if (qint64(*speed) != m_applied.line.speed())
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
    say(QStringLiteral("lost the connection to %1 (%2): reconnecting").arg(label(), reason));
    m_retryDelayMs = AttachCommand::kFirstRetryDelayMs;
    QTimer::singleShot(m_retryDelayMs, this, &Rfc2217Attach::reconnect);
}

void Rfc2217Attach::reconnect()
{
    if (m_stopping || m_connected)
        return;
    QString error;
    const bool connected = m_client.connectTo(m_host, m_port, kConnectTimeoutMs, &error);
    // Connecting ran the event loop: a signal may have stopped everything meanwhile.
    if (m_stopping)
        return;
    if (connected) {
        m_connected = true;
        setUpRemotePort();
        say(QStringLiteral("reconnected to %1").arg(label()));
        return;
    }
    m_retryDelayMs = qMin(m_retryDelayMs * 2, AttachCommand::kLastRetryDelayMs);
    say(QStringLiteral("%1; next attempt in %2 s").arg(error).arg(m_retryDelayMs / 1000.0));
    QTimer::singleShot(m_retryDelayMs, this, &Rfc2217Attach::reconnect);
}

void Rfc2217Attach::stop(int exitCode)
{
    if (m_stopping)
        return;
    m_stopping = true;
    updateSendPacing();
    m_client.close(kCloseTimeoutMs);
    if (m_linkCreated)
        ::unlink(QFile::encodeName(m_link).constData());
    m_linkCreated = false;
    QCoreApplication::exit(exitCode);
}

} // namespace corvanet
