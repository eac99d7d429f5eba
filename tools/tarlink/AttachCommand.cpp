#include "AttachCommand.h"

#include "Say.h"
#include "LocalPty.h"
#include "StopSignals.h"
#include "protocol/DataPieces.h"

#include <QCoreApplication>
#include <QDir>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace corvanet {

namespace {

constexpr int kConnectTimeoutMs = 10000;
constexpr int kReplyTimeoutMs = 10000;
constexpr int kCloseTimeoutMs = 3000;
constexpr int kMaxPorts = 16;

QSet<int> comNumbersIn(const std::string& listing)
{
    QSet<int> numbers;
    for (const QString& word : QString::fromLatin1(listing.data(), qsizetype(listing.size())).split(u' ', Qt::SkipEmptyParts))
        numbers.insert(word.toInt());
    return numbers;
}

} // namespace

int RunAttach(const QString& hostAndPort, const QStringList& comOptions, const AttachOptions& options)
{
    QString error;
    const std::optional<ServerAddress> server = ServerAddress::parse(hostAndPort, &error);
    if (!server) {
        say(error);
        return 2;
    }
    if (comOptions.isEmpty() || comOptions.size() > kMaxPorts) {
        say(QStringLiteral("attach needs 1 to %1 --com N[=LINK] options").arg(kMaxPorts));
        return 2;
    }
    std::vector<AttachCommand::Port> ports;
    QSet<int> seen;
    std::optional<QString> folder;
    for (const QString& option : comOptions) {
        const qsizetype eq = option.indexOf(u'=');
        bool ok = false;
        const int com = (eq < 0 ? option : option.left(eq)).toInt(&ok);
        const QString link = eq < 0 ? QString() : option.mid(eq + 1);
        if (!ok || com < 1 || com > kMaxPorts || (eq >= 0 && link.isEmpty())) {
            say(QStringLiteral("--com needs N[=LINK] with N from 1 to 16, not \"%1\"").arg(option));
            return 2;
        }
        if (seen.contains(com)) {
            say(QStringLiteral("COM%1 is given twice").arg(com));
            return 2;
        }
        seen.insert(com);
        AttachCommand::Port port;
        port.index = int(ports.size());
        port.com = com;
        port.link = link;
        if (link.isEmpty()) {
            if (!folder)
                folder = DefaultLinkFolder(&error);
            if (!folder) {
                say(error);
                return 1;
            }
            port.link = DefaultLinkPath(*folder, server->host, QStringLiteral("COM%1").arg(com));
        }
        ports.push_back(port);
    }
    AttachCommand attach(*server, std::move(ports), options);
    return RunUntilStopped(attach, QStringLiteral("stopping: closing the remote ports"));
}

AttachCommand::AttachCommand(const ServerAddress& server, std::vector<Port> ports, const AttachOptions& options,
                             QObject* parent)
    : QObject(parent)
    , m_server(server)
    , m_options(options)
    , m_ports(std::move(ports))
    , m_client(options.transport)
{
    connect(&m_client, &WireClient::replyReceived, this, &AttachCommand::onReply);
    connect(&m_client, &WireClient::bytesSent, this, &AttachCommand::updateSendPacing);
}

AttachCommand::~AttachCommand()
{
    releaseLocal();
}

bool AttachCommand::start()
{
    QString error;
    const bool connected = m_client.connectTo(m_server, kConnectTimeoutMs, &error);
    if (m_stopping) // connecting ran the event loop, where a signal may have stopped everything
        return false;
    if (!connected) {
        say(error);
        return false;
    }
    // A COM the server cannot open now is refused before anything is created.
    std::optional<std::string> listing = m_client.requestPortList(kReplyTimeoutMs, &error);
    if (m_stopping)
        return false;
    if (!listing) {
        say(error);
        return false;
    }
    const QSet<int> openable = comNumbersIn(*listing);
    for (const Port& port : m_ports) {
        if (!openable.contains(port.com)) {
            say(QStringLiteral("the server cannot open COM%1 (it can open: %2)")
                    .arg(port.com)
                    .arg(listing->empty() ? QStringLiteral("none") : QString::fromStdString(*listing).trimmed()));
            return false;
        }
    }
    for (Port& port : m_ports) {
        if (!createPty(port)) {
            releaseLocal();
            return false;
        }
    }
    sendSerialSetup();
    for (const Port& port : m_ports)
        m_client.send(protocol::OpenRequest(port.index));
    // The server does not answer an open; a port it opened for us is no longer openable.
    listing = m_client.requestPortList(kReplyTimeoutMs, &error);
    if (m_stopping)
        return false;
    if (!listing) {
        say(error);
        releaseLocal();
        return false;
    }
    const QSet<int> stillOpenable = comNumbersIn(*listing);
    for (const Port& port : m_ports) {
        if (stillOpenable.contains(port.com)) {
            say(QStringLiteral("the server did not open COM%1").arg(port.com));
            stop(-1);
            return false;
        }
    }
    for (Port& port : m_ports) {
        if (!createLink(port)) {
            stop(-1);
            return false;
        }
    }
    m_connected = true;
    setUpRemotePorts();
    connect(&m_client, &WireClient::disconnected, this, &AttachCommand::onConnectionLost);
    for (const Port& port : m_ports) {
        std::fprintf(stdout, "%s -> %s\n", qPrintable(port.link), qPrintable(port.slavePath));
        say(QStringLiteral("attached COM%1 of %2 at %3 (%4)").arg(port.com).arg(m_server.host, port.link, port.slavePath));
    }
    std::fflush(stdout);
    return true;
}

void AttachCommand::setUpRemotePorts()
{
    for (Port& port : m_ports) {
        // A pty has no modem lines for the program to set: the command line gives them.
        if (m_options.dtr)
            m_client.send(protocol::DtrRequest(*m_options.dtr, port.index));
        if (m_options.rts)
            m_client.send(protocol::RtsRequest(*m_options.rts, port.index));
        // Line reports on: besides the modem lines (logged with --verbose) they carry the
        // server's word to pause sending to a port whose device does not take data.
        m_client.send(protocol::SignalRequest(true, port.index));
        port.remotePaused = false;
        port.sentSinceReport = false;
        if (!port.receivePaused)
            m_client.send(protocol::RxRequest(true, port.index));
    }
    updateSendPacing();
}

void AttachCommand::onConnectionLost(const QString& reason)
{
    if (m_stopping || !m_connected)
        return;
    // The links stay and programs see no hang-up; what they write waits in the ptys meanwhile.
    m_connected = false;
    updateSendPacing();
    say(QStringLiteral("lost the connection to the server (%1): reconnecting").arg(reason));
    m_retryDelayMs = kFirstRetryDelayMs;
    QTimer::singleShot(m_retryDelayMs, this, &AttachCommand::reconnect);
}

void AttachCommand::reconnect()
{
    if (m_stopping || m_connected)
        return;
    QString error;
    const bool connected = m_client.connectTo(m_server, kConnectTimeoutMs, &error);
    // Connecting ran the event loop: a signal may have stopped everything meanwhile.
    if (m_stopping)
        return;
    if (connected) {
        m_connected = true;
        sendSerialSetup();
        for (const Port& port : m_ports)
            m_client.send(protocol::OpenRequest(port.index));
        setUpRemotePorts();
        say(QStringLiteral("reconnected to %1 port %2: the ports are open again").arg(m_server.host).arg(m_server.port));
        return;
    }
    m_retryDelayMs = qMin(m_retryDelayMs * 2, kLastRetryDelayMs);
    say(QStringLiteral("%1; next attempt in %2 s").arg(error).arg(m_retryDelayMs / 1000.0));
    QTimer::singleShot(m_retryDelayMs, this, &AttachCommand::reconnect);
}

bool AttachCommand::createPty(Port& port)
{
    LocalPty pty;
    termios attributes {};
    QString error;
    if (!pty.open(&attributes, &error)) {
        say(error);
        return false;
    }
    port.master = pty.master;
    port.slave = pty.slave;
    port.slavePath = pty.slavePath;
    port.applied = PtyLineSettings::of(attributes);

    port.readable = new QSocketNotifier(port.master, QSocketNotifier::Read, this);
    port.readable->setEnabled(false); // from when the remote port is open
    port.writable = new QSocketNotifier(port.master, QSocketNotifier::Write, this);
    port.writable->setEnabled(false);
    const int index = port.index;
    connect(port.readable, &QSocketNotifier::activated, this, [this, index] { readFromProgram(m_ports[size_t(index)]); });
    connect(port.writable, &QSocketNotifier::activated, this, [this, index] { writeToProgram(m_ports[size_t(index)]); });
    return true;
}

bool AttachCommand::createLink(Port& port)
{
    QString error;
    if (!CreatePtyLink(port.link, port.slavePath, &error)) {
        say(error);
        return false;
    }
    port.linkCreated = true;
    return true;
}

void AttachCommand::sendSerialSetup()
{
    // One request sets all sixteen ports; ports that are not attached keep the usual defaults.
    std::array<protocol::PortSerialFields, protocol::kPortCount> fields;
    for (size_t k = 0; k < fields.size(); ++k)
        fields[k] = {"115200,N,8,1", "0", std::to_string(k + 1)};
    for (const Port& port : m_ports)
        fields[size_t(port.index)] = {port.applied.settings, port.applied.handshake, std::to_string(port.com)};
    m_client.send(protocol::SerialSetupRequest(fields));
}

void AttachCommand::applyLineSettingsIfChanged(Port& port)
{
    termios attributes {};
    if (::tcgetattr(port.slave, &attributes) != 0)
        return;
    const PtyLineSettings now = PtyLineSettings::of(attributes);
    if (now == port.applied)
        return;
    port.applied = now;
    say(QStringLiteral("COM%1: line settings %2, handshake %3")
            .arg(port.com)
            .arg(QString::fromStdString(now.settings), QString::fromStdString(now.handshake)));
    sendSerialSetup();
}

void AttachCommand::readFromProgram(Port& port)
{
    // In packet mode every read starts with a status byte: 0 for data, else flags such as
    // TIOCPKT_IOCTL (the program changed its termios).
    char buffer[64 * 1024 + 1];
    const ssize_t n = ::read(port.master, buffer, sizeof buffer);
    if (n <= 0)
        return; // EAGAIN; EIO cannot last while the slave is held open here
    // Settings first, so the remote takes them before the bytes written after the change.
    applyLineSettingsIfChanged(port);
    if (buffer[0] != TIOCPKT_DATA || n == 1)
        return;
    const std::string_view data(buffer + 1, size_t(n - 1));
    for (const std::string& piece : protocol::SplitDataForSending(data, protocol::MaxDataPerMessage("2", port.index)))
        m_client.send(protocol::TransmitRequest(piece, port.index));
    port.sentSinceReport = true;
    updateSendPacing();
}

void AttachCommand::updateSendPacing()
{
    const bool reading = !m_stopping && m_connected && m_client.bytesToWrite() < kQueuedSendLimit;
    for (Port& port : m_ports) {
        if (port.readable && port.linkCreated)
            port.readable->setEnabled(reading && !port.remotePaused);
    }
}

void AttachCommand::onReply(const protocol::Message& reply)
{
    if (reply.size() >= 6 && reply[0] == "3") {
        onLineReport(reply);
        return;
    }
    if (reply.size() < 3 || reply[0] != "2")
        return; // only received data and line states concern attach; notices are not shown
    std::string_view portField = reply[2];
    while (!portField.empty() && portField.front() == ' ')
        portField.remove_prefix(1);
    while (!portField.empty() && portField.back() == ' ')
        portField.remove_suffix(1);
    for (Port& port : m_ports) {
        if (portField != std::to_string(port.index))
            continue;
        port.toProgram.append(reply[1].data(), qsizetype(reply[1].size()));
        if (!port.receivePaused && port.toProgram.size() > kHeldHighMark) {
            port.receivePaused = true;
            m_client.send(protocol::RxRequest(false, port.index));
        }
        writeToProgram(port);
        return;
    }
}

void AttachCommand::onLineReport(const protocol::Message& reply)
{
    const QString portField = QString::fromLatin1(reply[5].data(), qsizetype(reply[5].size())).trimmed();
    for (Port& port : m_ports) {
        if (portField != QString::number(port.index))
            continue;
        const auto state = [&](size_t field) {
            return QString::fromLatin1(reply[field].data(), qsizetype(reply[field].size())).trimmed();
        };
        if (m_options.verbose)
            say(QStringLiteral("COM%1: CD %2, CTS %3, DSR %4, RI %5").arg(port.com).arg(state(1), state(2), state(3), state(4)));
        // A paused port's only report is the one that paused it: the next one ends the pause.
        if (port.remotePaused)
            port.remotePaused = false;
        else if (port.sentSinceReport && state(2).compare(QStringLiteral("False"), Qt::CaseInsensitive) == 0)
            port.remotePaused = true;
        port.sentSinceReport = false;
        updateSendPacing();
        return;
    }
}

void AttachCommand::writeToProgram(Port& port)
{
    while (!port.toProgram.isEmpty()) {
        const ssize_t n = ::write(port.master, port.toProgram.constData(), size_t(port.toProgram.size()));
        if (n <= 0)
            break; // the pty is full: go on when it has room
        port.toProgram.remove(0, qsizetype(n));
    }
    port.writable->setEnabled(!port.toProgram.isEmpty());
    if (port.receivePaused && port.toProgram.size() < kHeldLowMark && !m_stopping) {
        port.receivePaused = false;
        m_client.send(protocol::RxRequest(true, port.index));
    }
}

void AttachCommand::stop(int exitCode)
{
    if (m_stopping)
        return;
    m_stopping = true;
    updateSendPacing();
    if (m_client.isConnected()) {
        for (const Port& port : m_ports) {
            m_client.send(protocol::RxRequest(false, port.index));
            m_client.send(protocol::CloseRequest(port.index));
        }
    }
    m_client.flushAndClose(kCloseTimeoutMs);
    releaseLocal();
    if (exitCode >= 0)
        QCoreApplication::exit(exitCode);
}

void AttachCommand::releaseLocal()
{
    for (Port& port : m_ports) {
        if (port.linkCreated)
            ::unlink(QFile::encodeName(port.link).constData());
        port.linkCreated = false;
        delete port.readable;
        delete port.writable;
        port.readable = port.writable = nullptr;
        if (port.master >= 0)
            ::close(port.master);
        if (port.slave >= 0)
            ::close(port.slave);
        port.master = port.slave = -1;
    }
}

} // namespace corvanet
