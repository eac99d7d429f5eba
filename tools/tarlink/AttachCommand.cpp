#include "AttachCommand.h"

#include "AttachControl.h"
#include "AttachedPty.h"
#include "LocalPty.h"
#include "Reconnector.h"
#include "Say.h"
#include "StopSignals.h"
#include "protocol/Conversions.h"
#include "protocol/DataPieces.h"
#include "protocol/Notices.h"

#include <QCoreApplication>
#include <QSet>

#include <algorithm>
#include <cstdio>

namespace corvanet {

namespace {

constexpr int kReplyTimeoutMs = 10000;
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
        sayError(error);
        return 2;
    }
    if (comOptions.isEmpty() || comOptions.size() > kMaxPorts) {
        sayError(QStringLiteral("attach needs 1 to %1 --com N[=LINK] options").arg(kMaxPorts));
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
            sayError(QStringLiteral("--com needs N[=LINK] with N from 1 to 16, not \"%1\"").arg(option));
            return 2;
        }
        if (seen.contains(com)) {
            sayError(QStringLiteral("COM%1 is given twice").arg(com));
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
                sayError(error);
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
    , m_proof(new DeliveryProof(int(m_ports.size()), [this] {
        m_proof->asked();
        m_client.send(protocol::PortListRequest());
    }, this))
    , m_reconnector(new Reconnector([this](QString* error) { return reconnect(error); }, this))
{
    connect(&m_client, &ClientSession::replyReceived, this, &AttachCommand::onReply);
    connect(&m_client, &ClientSession::warning, this, &sayWarning);
    connect(&m_client, &ClientSession::bytesSent, this, &AttachCommand::updateSendPacing);
    for (size_t k = 0; k < m_ports.size(); ++k) {
        AttachedPty::Handlers handlers;
        handlers.settingsChanged = [this, k](const PtyLineSettings& now) {
            say(QStringLiteral("COM%1: line settings %2, handshake %3")
                    .arg(m_ports[k].com)
                    .arg(QString::fromStdString(now.settings), QString::fromStdString(now.handshake)));
            sendSerialSetup();
        };
        handlers.programWrote = [this, k](std::string_view data) { onProgramWrote(m_ports[k], data); };
        // A program that does not read: the server stops sending this port's data (it waits in
        // the remote tty) until the program took most of what is held.
        handlers.holdChanged = [this, k](bool held) {
            if (!m_stopping)
                m_client.send(protocol::RxRequest(!held, m_ports[k].index));
        };
        m_ports[k].pty = new AttachedPty(m_ports[k].link, std::move(handlers), this);
        m_ports[k].control = new AttachControl(m_ports[k].link, [](int, const AttachControl::Done& done) {
            done(QStringLiteral("the tarlink protocol carries no break; a server's RFC 2217 face can send one "
                                "(serve --rfc2217, attach rfc2217://)"));
        }, this);
    }
}

AttachCommand::~AttachCommand()
{
    releaseLocal();
}

bool AttachCommand::start()
{
    QString error;
    const bool connected = m_client.connectTo(m_server, AttachLimits::kConnectTimeoutMs, &error);
    m_proof->restart();
    if (m_stopping) // connecting ran the event loop, where a signal may have stopped everything
        return false;
    if (!connected) {
        sayError(error);
        return false;
    }
    // The listing says which COMs the server can open now; a COM it does not list is asked for
    // all the same, so that the server can say why (another client holds it, say).
    const std::optional<QSet<int>> openable = openableComs(&error);
    if (m_stopping)
        return false;
    if (!openable) {
        sayError(error);
        return false;
    }
    for (Port& port : m_ports) {
        if (!port.pty->open(&error)) {
            sayError(error);
            releaseLocal();
            return false;
        }
    }
    const std::optional<std::vector<Port*>> notOpened = openRemotePorts(*openable, &error);
    if (m_stopping)
        return false;
    if (!notOpened) {
        sayError(error);
        releaseLocal();
        return false;
    }
    if (!notOpened->empty()) {
        const int com = notOpened->front()->com;
        if (m_heldComs.contains(com)) {
            sayError(QStringLiteral("COM%1 is held by %2").arg(com).arg(m_heldComs.value(com)));
        } else {
            QList<int> numbers = openable->values();
            std::sort(numbers.begin(), numbers.end());
            QStringList names;
            for (const int number : numbers)
                names.append(QString::number(number));
            sayError(QStringLiteral("the server cannot open COM%1 (it can open: %2)")
                         .arg(com)
                         .arg(names.isEmpty() ? QStringLiteral("none") : names.join(u' ')));
        }
        stop(-1);
        return false;
    }
    for (Port& port : m_ports) {
        if (!port.pty->createLink(&error)) {
            sayError(error);
            stop(-1);
            return false;
        }
    }
    m_connected = true;
    setUpRemotePorts();
    connect(&m_client, &ClientSession::disconnected, this, &AttachCommand::onConnectionLost);
    for (Port& port : m_ports) {
        if (!port.control->listen(&error))
            sayWarning(error);
    }
    for (const Port& port : m_ports) {
        std::fprintf(stdout, "%s -> %s\n", qPrintable(port.link), qPrintable(port.pty->slavePath()));
        say(QStringLiteral("attached COM%1 of %2 at %3 (%4)").arg(port.com).arg(m_server.host, port.link, port.pty->slavePath()));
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
        if (!port.pty->holding())
            m_client.send(protocol::RxRequest(true, port.index));
    }
    updateSendPacing();
}

void AttachCommand::onConnectionLost(const QString& reason)
{
    if (m_stopping || !m_connected)
        return;
    // A port with bytes in flight is hung up: they may never have reached the server. The other
    // links stay and their programs see no hang-up; what they write waits in the ptys meanwhile.
    m_connected = false;
    for (size_t k = 0; k < m_ports.size(); ++k) {
        Port& port = m_ports[k];
        const quint64 unproven = m_proof->inFlight(int(k));
        // A paused port's bytes wait in the server's full hold: gone with the server's process.
        if (unproven > 0 || port.remotePaused)
            onBytesLostInFlight(port, unproven);
    }
    updateSendPacing();
    m_reconnector->connectionLost(QStringLiteral("the server"), reason);
}

bool AttachCommand::reconnect(QString* error)
{
    if (m_stopping || m_connected)
        return true;
    const bool connected = m_client.connectTo(m_server, AttachLimits::kConnectTimeoutMs, error);
    m_proof->restart();
    // Connecting ran the event loop: a signal may have stopped everything meanwhile.
    if (m_stopping || !connected)
        return m_stopping;
    // The same checks as at start: the server may have changed (another mapping, a device gone).
    std::optional<QSet<int>> openable = openableComs(error);
    std::optional<std::vector<Port*>> notOpened;
    if (openable && !m_stopping)
        notOpened = openRemotePorts(*openable, error);
    if (m_stopping || !notOpened)
        return m_stopping;
    m_connected = true;
    QStringList lost;
    for (Port& port : m_ports) {
        const bool opened = std::find(notOpened->begin(), notOpened->end(), &port) == notOpened->end();
        if (port.takenOver)
            continue;
        if (!opened) {
            lost.append(QStringLiteral("COM%1").arg(port.com));
            onDeviceLost(port);
        } else if (port.pty->hungUp()) {
            onDeviceBack(port);
        }
    }
    setUpRemotePorts();
    if (lost.isEmpty())
        say(QStringLiteral("reconnected to %1 port %2: the ports are open again").arg(m_server.host).arg(m_server.port));
    else
        say(QStringLiteral("reconnected to %1 port %2, but the server did not open %3: treated as lost")
                .arg(m_server.host)
                .arg(m_server.port)
                .arg(lost.join(QStringLiteral(", "))));
    return true;
}

std::optional<QSet<int>> AttachCommand::openableComs(QString* error)
{
    m_proof->asked(); // its answer proves order as a probe's does
    const std::optional<std::string> listing = m_client.requestPortList(kReplyTimeoutMs, error);
    if (!listing)
        return std::nullopt;
    return comNumbersIn(*listing);
}

std::optional<std::vector<AttachCommand::Port*>> AttachCommand::openRemotePorts(const QSet<int>& openable, QString* error)
{
    sendSerialSetup();
    m_heldComs.clear();
    std::vector<Port*> notOpened;
    // The listed COMs together: the server does not answer an open it carries out, and a port it
    // opened for us is no longer listed.
    for (const Port& port : m_ports) {
        if (!port.takenOver && openable.contains(port.com))
            m_client.send(protocol::OpenRequest(port.index));
    }
    const std::optional<QSet<int>> stillOpenable = openableComs(error);
    if (!stillOpenable)
        return std::nullopt;
    for (Port& port : m_ports) {
        if (!port.takenOver && openable.contains(port.com) && stillOpenable->contains(port.com))
            notOpened.push_back(&port);
    }
    // A COM the listing did not show is asked for all the same, one at a time: a server that
    // serves with takeover hands a held COM over, and one that refuses answers "False" and says
    // why (who holds it) before the listing that follows.
    for (Port& port : m_ports) {
        if (port.takenOver || openable.contains(port.com))
            continue;
        const quint64 refusalsBefore = m_refusals;
        m_client.send(protocol::OpenRequest(port.index));
        if (!openableComs(error))
            return std::nullopt;
        if (m_refusals != refusalsBefore)
            notOpened.push_back(&port);
    }
    return notOpened;
}

void AttachCommand::sendSerialSetup()
{
    // One request sets all sixteen ports; ports that are not attached keep the usual defaults.
    std::array<protocol::PortSerialFields, protocol::kPortCount> fields;
    for (size_t k = 0; k < fields.size(); ++k)
        fields[k] = {"115200,N,8,1", "0", std::to_string(k + 1)};
    for (const Port& port : m_ports)
        fields[size_t(port.index)] = {port.pty->applied().settings, port.pty->applied().handshake, std::to_string(port.com)};
    m_client.send(protocol::SerialSetupRequest(fields));
}

void AttachCommand::onProgramWrote(Port& port, std::string_view data)
{
    for (const std::string& piece : protocol::SplitDataForSending(data, protocol::MaxDataPerMessage(protocol::InfoOf(protocol::Kind::TransmitRequest).code, port.index)))
        m_client.send(protocol::TransmitRequest(piece, port.index));
    // Counted even when the send failed: the bytes are then lost with the connection, and the
    // program is told with the others.
    m_proof->sent(port.index, qsizetype(data.size()));
    port.sentSinceReport = true;
    updateSendPacing();
}

void AttachCommand::updateSendPacing()
{
    const bool reading = !m_stopping && m_connected && m_client.bytesToWrite() < AttachLimits::kQueuedSendLimit;
    for (Port& port : m_ports)
        port.pty->setReading(reading && !port.remotePaused);
}

void AttachCommand::onReply(const protocol::Message& reply)
{
    const auto kind = reply.empty() ? std::nullopt : protocol::KindOf(protocol::Direction::Reply, reply[0]);
    if (kind == protocol::Kind::PortListReply)
        m_proof->answered();
    if (kind == protocol::Kind::ReceivedDataReply)
        onReceivedData(reply);
    else if (kind == protocol::Kind::SignalReply)
        onLineReport(reply);
    else if (kind == protocol::Kind::NoticeReply)
        onNotice(reply[1]);
    else if (kind == protocol::Kind::SerialSetupReply && protocol::TextToFlag(reply[1]) == false) {
        ++m_refusals;
        sayWarning(QStringLiteral("the server refused to open a port or to set it up (its log says why)"));
    }
}

void AttachCommand::onNotice(const std::string& text)
{
    sayNotice(text);
    const protocol::Notice notice = protocol::ReadNotice(text);
    Port* port = notice.port ? portNamedIn(std::to_string(*notice.port)) : nullptr;
    switch (notice.kind) {
    case protocol::NoticeKind::DeviceLost:
        if (port)
            onDeviceLost(*port);
        break;
    case protocol::NoticeKind::DeviceBack:
        if (port)
            onDeviceBack(*port);
        break;
    case protocol::NoticeKind::TakenOver:
        if (port)
            onTakenOver(*port);
        break;
    case protocol::NoticeKind::Held:
        if (notice.com)
            m_heldComs.insert(*notice.com, QString::fromStdString(protocol::HolderInShort(notice.holder)));
        break;
    case protocol::NoticeKind::Replaced:
        // Taking the ports back would replace the new client in turn, without end.
        sayError(QStringLiteral("another client took the server over: not reconnecting"));
        stop(1);
        break;
    default:
        break;
    }
}

void AttachCommand::onDeviceLost(Port& port)
{
    if (port.pty->hungUp())
        return;
    port.pty->hangUp();
    port.remotePaused = false;
    sayWarning(QStringLiteral("COM%1: the remote device is gone; %2 is hung up until it is back").arg(port.com).arg(port.link));
}

void AttachCommand::onTakenOver(Port& port)
{
    port.takenOver = true;
    port.pty->hangUp();
    port.remotePaused = false;
    sayWarning(QStringLiteral("COM%1 was taken over by another client: %2 is hung up, and the port is not taken back")
                   .arg(port.com)
                   .arg(port.link));
    const bool anyLeft = std::any_of(m_ports.begin(), m_ports.end(), [](const Port& each) { return !each.takenOver; });
    if (!anyLeft) {
        sayError(QStringLiteral("every port was taken over by another client: stopping"));
        stop(1);
    }
}

void AttachCommand::onBytesLostInFlight(Port& port, quint64 bytes)
{
    if (port.pty->hungUp())
        return;
    port.pty->hangUp();
    port.remotePaused = false;
    const QString what = bytes > 0 ? QStringLiteral("%1 bytes the server may not have taken").arg(bytes)
                                   : QStringLiteral("bytes the server held for a busy device");
    sayWarning(QStringLiteral("COM%1: the connection ended with %2; %3 is hung up until the server is back")
                   .arg(port.com)
                   .arg(what, port.link));
}

void AttachCommand::onDeviceBack(Port& port)
{
    QString error;
    if (!port.pty->reopen(&error)) {
        sayError(error);
        stop(1);
        return;
    }
    // The new pty starts at the usual settings: the remote port follows it until the program
    // sets its own.
    sendSerialSetup();
    updateSendPacing();
    std::fprintf(stdout, "%s -> %s\n", qPrintable(port.link), qPrintable(port.pty->slavePath()));
    std::fflush(stdout);
    say(QStringLiteral("COM%1: the remote device is back at %2 (%3)").arg(port.com).arg(port.link, port.pty->slavePath()));
}

AttachCommand::Port* AttachCommand::portNamedIn(const std::string& field)
{
    const std::string_view index = protocol::TrimView(field);
    for (Port& port : m_ports) {
        if (index == std::to_string(port.index))
            return &port;
    }
    return nullptr;
}

void AttachCommand::onReceivedData(const protocol::Message& reply)
{
    if (Port* port = portNamedIn(reply[2]))
        port->pty->deliver(reply[1].data(), qsizetype(reply[1].size()));
}

void AttachCommand::onLineReport(const protocol::Message& reply)
{
    Port* port = portNamedIn(reply[5]);
    if (!port)
        return;
    const auto state = [&](size_t field) { return QString::fromLatin1(protocol::TrimView(reply[field]).data(),
                                                                      qsizetype(protocol::TrimView(reply[field]).size())); };
    if (m_options.verbose)
        say(QStringLiteral("COM%1: CD %2, CTS %3, DSR %4, RI %5").arg(port->com).arg(state(1), state(2), state(3), state(4)));
    // A paused port's only report is the one that paused it: the next one ends the pause.
    if (port->remotePaused)
        port->remotePaused = false;
    else if (port->sentSinceReport && protocol::TextToFlag(reply[2]) == false)
        port->remotePaused = true;
    port->sentSinceReport = false;
    updateSendPacing();
}

void AttachCommand::stop(int exitCode)
{
    if (m_stopping)
        return;
    m_stopping = true;
    m_reconnector->stop();
    updateSendPacing();
    if (m_client.isConnected()) {
        for (const Port& port : m_ports) {
            m_client.send(protocol::RxRequest(false, port.index));
            m_client.send(protocol::CloseRequest(port.index));
        }
    }
    m_client.flushAndClose(AttachLimits::kCloseTimeoutMs);
    releaseLocal();
    if (exitCode >= 0)
        QCoreApplication::exit(exitCode);
}

void AttachCommand::releaseLocal()
{
    for (Port& port : m_ports) {
        if (port.pty)
            port.pty->release();
    }
}

} // namespace corvanet
