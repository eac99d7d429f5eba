#include "Rfc2217Attach.h"

#include "AttachControl.h"
#include "AttachedPty.h"
#include "LocalPty.h"
#include "Reconnector.h"
#include "Say.h"
#include "StopSignals.h"
#include "remote/ClientSession.h"
#include "rfc2217/ComPortLine.h"
#include "telnet/ComPortOption.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <utility>

namespace corvanet {

namespace {

using namespace corvanet::comport;

// char(value) keeps only the low byte, which is what a one-byte SET-CONTROL value carries.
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
    // The port is required: "host" or a bracketed "[::1]" alone is refused with exit code 2 even
    // when ServerAddress::parse accepts it.
    if (!server || !rest.contains(u':') || rest.endsWith(u']')) {
        sayError(server ? QStringLiteral("rfc2217:// needs HOST:PORT, not \"%1\"").arg(target) : error);
        return 2;
    }
    // Without a link, the path is built from host and port under the default folder; a folder that
    // cannot be found is exit code 1, not the usage code 2.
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

// The DeliveryProof probe is a SET-BAUDRATE with four zero bytes; because request() counts each
// SET-BAUDRATE as asked and onAnswer() counts each answer, an answer proves that the bytes sent
// before it were taken.
Rfc2217Attach::Rfc2217Attach(const QString& host, quint16 port, const QString& link, const AttachOptions& options,
                             QObject* parent)
    : QObject(parent)
    , m_host(host)
    , m_port(port)
    , m_options(options)
    , m_proof(new DeliveryProof(1, [this] { request(SetBaudRate, std::string(4, '\0')); }, this))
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
        // Bytes are counted to the proof once handed to the client; the pacing check may then stop
        // reading if the socket backlog reached kQueuedSendLimit.
        m_proof->sent(0, qsizetype(data.size()));
        updateSendPacing();
    };
    // A program that does not read: the server is asked to stop sending until it took most of it.
    handlers.holdChanged = [this](bool held) {
        // While stopping, a hold is still forwarded but a release is not, so the server is never
        // asked to resume sending on a connection being closed.
        if (!m_stopping || held)
            request(held ? FlowControlSuspend : FlowControlResume, {});
    };
    m_pty = new AttachedPty(link, std::move(handlers), this);
    m_control = new AttachControl(link, [this](int ms, AttachControl::Done done) { sendBreak(ms, std::move(done)); }, this);
    connect(&m_client, &Rfc2217Client::dataReceived, this,
            [this](const QByteArray& data) { m_pty->deliver(data.constData(), data.size()); });
    connect(&m_client, &Rfc2217Client::answered, this, &Rfc2217Attach::onAnswer);
    // Each write lets the backlog shrink, so pacing is rechecked and reading from the pty may
    // resume.
    connect(&m_client, &Rfc2217Client::bytesWritten, this, &Rfc2217Attach::updateSendPacing);
    // A server that ends the session says why: its port is not served now, as a lost device.
    connect(&m_client, &Rfc2217Client::saidOnClosing, this, [this](const QString& reason) {
        sayNotice(reason.toStdString());
        // Only a live, non-stopping attach hangs up; otherwise the server's reason is just logged.
        if (!m_stopping && m_connected)
            hangUp(QStringLiteral("the server ended the session"));
    });
}

Rfc2217Attach::~Rfc2217Attach()
{
    // The pty is released here as well as in stop(), for an object destroyed without stop() having
    // run.
    m_pty->release();
}

QString Rfc2217Attach::label() const
{
    return QStringLiteral("rfc2217://%1:%2").arg(m_host).arg(m_port);
}

bool Rfc2217Attach::start()
{
    QString error;
    // The pty is opened before connecting, but the link is created only after the port is served,
    // so no link appears for a server that does not serve.
    if (!m_pty->open(&error)) {
        sayError(error);
        return false;
    }
    bool closedUnserved = false;
    const bool served = connectAndAwaitService(&error, &closedUnserved);
    if (m_stopping) // connecting ran the event loop, where a signal may have stopped everything
        return false;
    if (!served) {
        sayError(error);
        return false;
    }
    if (!m_pty->createLink(&error)) {
        sayError(error);
        // A link that cannot be made leaves a served connection behind; it is closed, waiting up
        // to kCloseTimeoutMs to flush.
        m_client.close(AttachLimits::kCloseTimeoutMs);
        return false;
    }
    m_connected = true;
    updateSendPacing();
    // Losses are handled by onConnectionLost only from here on; during connectAndAwaitService a
    // disconnect just ends its wait.
    connect(&m_client, &Rfc2217Client::disconnected, this, &Rfc2217Attach::onConnectionLost);
    if (!m_control->listen(&error))
        sayWarning(error);
    std::fprintf(stdout, "%s -> %s\n", qPrintable(m_pty->link()), qPrintable(m_pty->slavePath()));
    std::fflush(stdout);
    say(QStringLiteral("attached %1 at %2 (%3)").arg(label(), m_pty->link(), m_pty->slavePath()));
    return true;
}

bool Rfc2217Attach::connectAndAwaitService(QString* error, bool* closedUnserved)
{
    *closedUnserved = false;
    // m_served is per connection: onAnswer() sets it on the first answer after this reset.
    m_served = false;
    // Connecting and waiting for an answer share one deadline: if connecting used 3 s of a 10 s
    // limit, the wait gets the remaining 7 s.
    const QDeadlineTimer deadline(AttachLimits::kConnectTimeoutMs);
    const bool connected = m_client.connectTo(m_host, m_port, AttachLimits::kConnectTimeoutMs, error);
    m_proof->restart();
    if (m_stopping)
        return false;
    if (!connected) {
        // Reached, and turned away (a server whose device is missing says so and closes).
        *closedUnserved = m_client.reachedServer() && !m_client.isConnected();
        return false;
    }
    // These requests draw the answers that end the wait below.
    setUpRemotePort();
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(&m_client, &Rfc2217Client::answered, &loop, &QEventLoop::quit);
    connect(&m_client, &Rfc2217Client::disconnected, &loop, &QEventLoop::quit);
    // qMax keeps the interval at 1 ms or more when the deadline is already used up, so the timer
    // still fires and ends the loop.
    timer.start(int(qMax<qint64>(1, deadline.remainingTime())));
    // An answer or disconnect that came before exec() would quit nothing and leave the loop
    // waiting for the timer, so the loop is skipped then.
    if (!m_served && m_client.isConnected())
        loop.exec();
    // The loop is local; its connections to the client are removed before it goes out of scope.
    disconnect(&m_client, nullptr, &loop, nullptr);
    if (m_stopping || m_served)
        return m_served;
    if (m_client.isConnected()) {
        *error = QStringLiteral("%1 agreed to RFC 2217 but answered no COM-PORT-OPTION request within %2 s")
                     .arg(label())
                     .arg(AttachLimits::kConnectTimeoutMs / 1000);
        // A server that answers nothing is dropped at once, with no flush wait.
        m_client.close(0);
    } else {
        *closedUnserved = true;
        *error = QStringLiteral("%1 closed the connection without serving the port (its device may be missing)").arg(label());
    }
    return false;
}

void Rfc2217Attach::setUpRemotePort()
{
    sendLineSettings();
    if (m_options.dtr)
        request(SetControl, byteValue(*m_options.dtr ? DtrOn : DtrOff));
    if (m_options.rts)
        request(SetControl, byteValue(*m_options.rts ? RtsOn : RtsOff));
    request(NotifyModemState, {}); // the lines as they are now
    // A new connection starts unsuspended; if the program is still not reading, the suspend is
    // asked for again on it.
    m_suspendedByServer = false;
    if (m_pty->holding())
        request(FlowControlSuspend, {});
    updateSendPacing();
}

void Rfc2217Attach::sendLineSettings()
{
    for (const auto& [command, value] : LineRequests(m_pty->applied().line))
        request(command, value);
}

void Rfc2217Attach::request(std::uint8_t command, const std::string& value)
{
    // Every SET-BAUDRATE is answered, in order: its answer proves what was sent before it.
    if (command == SetBaudRate)
        m_proof->asked();
    m_client.request(command, value);
}

void Rfc2217Attach::updateSendPacing()
{
    // The pty is read only when every condition holds, so any one flag or a full socket stops the
    // program's bytes from being taken.
    m_pty->setReading(!m_stopping && m_connected && m_served && !m_suspendedByServer
                      && m_client.bytesToWrite() < AttachLimits::kQueuedSendLimit);
}

void Rfc2217Attach::onAnswer(std::uint8_t command, const std::string& value)
{
    // Any answer, whatever its command, proves the port is served.
    if (!m_served) {
        m_served = true;
        updateSendPacing();
    }
    // Probe answers and answers to real speed changes both count toward the proof, before the
    // switch looks at them.
    if (command == SetBaudRate + kServerOffset)
        m_proof->answered();
    switch (command) {
    case NotifyModemState + kServerOffset: {
        if (value.size() != 1)
            return;
        // Only CD, CTS, DSR and RI are kept; m_modemLines starts at -1, so the first answer is
        // always logged.
        const int lines = std::uint8_t(value[0]) & (Cd | Cts | Dsr | Ring);
        if (lines == m_modemLines)
            return;
        m_modemLines = lines;
        const auto state = [&](int bit) { return (lines & bit) ? QStringLiteral("on") : QStringLiteral("off"); };
        say(QStringLiteral("remote lines: CD %1, CTS %2, DSR %3, RI %4").arg(state(Cd), state(Cts), state(Dsr), state(Ring)));
        return;
    }
    case SetControl + kServerOffset:
        // The answer to a break request: the state of the server's line after it.
        if (m_breakAnswer && value.size() == 1 && (std::uint8_t(value[0]) == BreakOn || std::uint8_t(value[0]) == BreakOff))
            std::exchange(m_breakAnswer, {})(std::uint8_t(value[0]) == BreakOn
                                                 ? QString()
                                                 : QStringLiteral("the server could not put its line in the break state"));
        return;
    case FlowControlSuspend + kServerOffset:
        m_suspendedByServer = true;
        updateSendPacing();
        return;
    case FlowControlResume + kServerOffset:
        m_suspendedByServer = false;
        updateSendPacing();
        return;
    case SetBaudRate + kServerOffset:
        // Said once per speed: the answers to delivery probes repeat it.
        if (const std::optional<std::uint32_t> speed = ReadU32(value)) {
            // With the pty at 9600 bit/s, an answer of 9600 is silent, while 115200 answered twice
            // is logged once.
            if (qint64(*speed) != m_pty->applied().line.speed() && qint64(*speed) != m_speedSaid)
                say(QStringLiteral("the server runs the port at %1 bit/s").arg(*speed));
            m_speedSaid = *speed;
        }
        return;
    default:
        return;
    }
}

void Rfc2217Attach::sendBreak(int ms, std::function<void(const QString&)> done)
{
    // Only one break runs at a time; a second asker is told at once.
    if (m_breakAnswer) {
        done(QStringLiteral("a break is under way"));
        return;
    }
    if (!m_connected || !m_served) {
        done(QStringLiteral("the server is not reachable now"));
        return;
    }
    m_breakAnswer = std::move(done);
    // The number lets the timeout below ignore an older break: a timer armed for break 1 sees
    // m_breaks at 2 and does nothing.
    const quint64 thisBreak = ++m_breaks;
    request(SetControl, byteValue(BreakOn));
    QTimer::singleShot(ms, this, [this] {
        // The break is ended only if the connection survived the interval.
        if (m_connected)
            request(SetControl, byteValue(BreakOff));
    });
    // A server that never answers: the asker is not kept waiting.
    QTimer::singleShot(ms + AttachLimits::kCloseTimeoutMs, this, [this, thisBreak] {
        if (m_breakAnswer && m_breaks == thisBreak)
            std::exchange(m_breakAnswer, {})(QStringLiteral("the server did not answer the break request"));
    });
}

void Rfc2217Attach::onConnectionLost(const QString& reason)
{
    // A pending break is failed on any loss, even while stopping.
    if (m_breakAnswer)
        std::exchange(m_breakAnswer, {})(QStringLiteral("the connection ended"));
    // A loss while stopping, or before start() succeeded, needs no reconnect.
    if (m_stopping || !m_connected)
        return;
    // Bytes not proven taken may be lost: the program is told by a hang-up. Otherwise the link
    // stays and the program sees no hang-up; what it writes waits in the pty meanwhile.
    m_connected = false;
    m_served = false;
    // inFlight(0) counts bytes sent but not yet proven by an answer; zero keeps the link with no
    // hang-up.
    if (const quint64 unproven = m_proof->inFlight(0))
        hangUp(QStringLiteral("the connection ended with %1 bytes the server may not have taken").arg(unproven));
    updateSendPacing();
    m_reconnector->connectionLost(label(), reason);
}

void Rfc2217Attach::hangUp(const QString& why)
{
    // A pty already hung up is not hung up or reported again.
    if (m_pty->hungUp())
        return;
    m_pty->hangUp();
    sayWarning(QStringLiteral("%1; %2 is hung up until the port is served again").arg(why, m_pty->link()));
}

bool Rfc2217Attach::reconnect(QString* error)
{
    // True ends the retries: there is nothing to reconnect when stopping or already connected.
    if (m_stopping || m_connected)
        return true;
    bool closedUnserved = false;
    const bool served = connectAndAwaitService(error, &closedUnserved);
    // Connecting ran the event loop: a signal may have stopped everything meanwhile.
    if (m_stopping)
        return true;
    if (!served) {
        // Reached, but the port is not served: as a lost device, the program is told.
        if (closedUnserved)
            hangUp(QStringLiteral("%1 does not serve the port now").arg(label()));
        return false;
    }
    // A hung-up pty is replaced; its new slave path is printed as at start.
    if (m_pty->hungUp()) {
        QString why;
        if (!m_pty->reopen(&why)) {
            sayError(why);
            // A pty that cannot be reopened ends the program with exit code 1; true stops further
            // attempts.
            stop(1);
            return true;
        }
        std::fprintf(stdout, "%s -> %s\n", qPrintable(m_pty->link()), qPrintable(m_pty->slavePath()));
        std::fflush(stdout);
        sendLineSettings(); // the new pty starts at the usual settings
    }
    m_connected = true;
    updateSendPacing();
    say(QStringLiteral("reconnected to %1 (%2)").arg(label(), m_pty->slavePath()));
    return true;
}

void Rfc2217Attach::stop(int exitCode)
{
    if (m_stopping)
        return;
    m_stopping = true;
    // The order matters: no retry can start, reading stops since m_stopping is set, the connection
    // gets up to kCloseTimeoutMs to flush, and the pty and link go before the event loop exits.
    m_reconnector->stop();
    updateSendPacing();
    m_client.close(AttachLimits::kCloseTimeoutMs);
    m_pty->release();
    QCoreApplication::exit(exitCode);
}

} // namespace corvanet
