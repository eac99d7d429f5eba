/*
 * Drives the client end of a Telnet COM-PORT-OPTION link over a QTcpSocket. connectTo() connects
 * within a deadline, writes the negotiator's offers and runs a local event loop until the option
 * is agreed or the connection ends. Every arrival passes through onReadyRead(), where the parser
 * turns bytes into events: negotiations are answered on the socket, COM-PORT-OPTION
 * subnegotiations become answered(), and data is either kept while negotiating or passed to
 * handOn(). handOn() may hold a chunk that starts with the reason prefix for kReasonLineWaitMs, so
 * a close arriving meanwhile turns it into saidOnClosing() rather than dataReceived().
 */
#include "remote/Rfc2217Client.h"

#include "remote/ConnectWithin.h"
#include "remote/FlushAndClose.h"

#include "platform/KeepAlive.h"
#include "platform/PrintableText.h"
#include "telnet/ComPortOption.h"
#include "telnet/TelnetCodes.h"
#include "telnet/TelnetEncoding.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <utility>

namespace corvanet {

// Both option lists name binary transmission, suppress-go-ahead and COM-PORT-OPTION; connectTo()
// counts the option agreed once either side has it enabled.
Rfc2217Client::Rfc2217Client(QObject* parent)
    : QObject(parent)
    , m_negotiator({telnet::BinaryTransmission, telnet::SuppressGoAhead, telnet::ComPortOption},
                   {telnet::BinaryTransmission, telnet::SuppressGoAhead, telnet::ComPortOption})
{
    connect(&m_socket, &QIODevice::readyRead, this, &Rfc2217Client::onReadyRead);
    connect(&m_socket, &QIODevice::bytesWritten, this, &Rfc2217Client::bytesWritten);
    // One single-shot wait per held chunk; when it runs out with the connection still open, the
    // held chunk was ordinary data and goes out through releaseHeldData().
    m_reasonWait = new QTimer(this);
    m_reasonWait->setSingleShot(true);
    m_reasonWait->setInterval(kReasonLineWaitMs);
    connect(m_reasonWait, &QTimer::timeout, this, &Rfc2217Client::releaseHeldData);
    // Bytes still buffered at the close are parsed first, so a reason line that arrived together
    // with the close is held before it is judged. Anything held at this point was the closing line
    // and goes out only as saidOnClosing(), never as data; disconnected() follows with the
    // socket's error string.
    connect(&m_socket, &QAbstractSocket::disconnected, this, [this] {
        if (m_socket.bytesAvailable() > 0)
            onReadyRead(); // what came with the close
        if (!m_heldAsReason.isEmpty()) {
            m_reasonWait->stop();
            const QString line = PrintableText(QString::fromUtf8(std::exchange(m_heldAsReason, {})).trimmed(), 200);
            // Drops as many characters as the prefix has, after trimming and after PrintableText
            // caps the line at 200 characters, so only the reason itself is emitted.
            emit saidOnClosing(line.mid(int(qstrlen("tarlink: "))));
        }
        emit disconnected(m_socket.errorString());
    });
}

void Rfc2217Client::handOn(const QByteArray& data)
{
    // The server's closing line comes alone, at the start of an arrival: held until it is
    // plain whether the connection ends behind it.
    constexpr qsizetype kLongestLine = 512;
    // Only the first chunk of an arrival can be held: nothing may already be held, it must start
    // with the prefix and be at most 512 bytes. A second chunk releases the held one first, so
    // data order is kept.
    if (m_heldAsReason.isEmpty() && data.startsWith("tarlink: ") && data.size() <= kLongestLine) {
        m_heldAsReason = data;
        m_reasonWait->start();
        return;
    }
    releaseHeldData();
    emit dataReceived(data);
}

void Rfc2217Client::releaseHeldData()
{
    // The timer is stopped even when nothing is held, so it cannot fire later for a chunk that has
    // already been passed on.
    m_reasonWait->stop();
    if (!m_heldAsReason.isEmpty())
        emit dataReceived(std::exchange(m_heldAsReason, {}));
}

// All per-connection state is reset first, so a partial Telnet sequence, held line or greeting
// from the previous connection cannot leak into this one.
bool Rfc2217Client::connectTo(const QString& host, quint16 port, int timeoutMs, QString* error)
{
    const QString where = QStringLiteral("%1 port %2").arg(host).arg(port);
    m_parser.reset();
    m_heldAsReason.clear();
    m_reasonWait->stop();
    m_reached = false;
    // The deadline is taken once and shared: the negotiation wait gets only what the TCP connect
    // left. For example, with timeoutMs 5000 and a connect that takes 1200 ms, the timer below
    // runs about 3800 ms.
    const QDeadlineTimer deadline(timeoutMs);
    m_saidBeforeAgreeing.clear();
    if (!ConnectWithin(m_socket, timeoutMs, [&] { m_socket.connectToHost(host, port); })) {
        // A server that serves one client at a time may listen only while it is free: a busy one
        // refuses exactly as a stopped one.
        *error = m_socket.error() == QAbstractSocket::HostNotFoundError ? QStringLiteral("cannot connect to %1: host not found").arg(where)
                 : m_socket.error() == QAbstractSocket::ConnectionRefusedError
                     ? QStringLiteral("cannot connect to %1: connection refused (the server may be serving another client, "
                                      "or may not be running)")
                           .arg(where)
                 : QStringLiteral("cannot connect to %1: %2").arg(where, m_socket.state() == QAbstractSocket::UnconnectedState
                                                                             ? m_socket.errorString()
                                                                             : QStringLiteral("no answer in time"));
        // Abort drops a connect attempt still in progress, so the socket is unconnected for the
        // next call.
        m_socket.abort();
        return false;
    }
    // Set only once TCP succeeds, and it stays set even if negotiation then fails.
    m_reached = true;
    // Low delay turns off Nagle, so short control messages leave at once.
    m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    ApplyKeepAlive(&m_socket, kDefaultKeepAliveSeconds);
    // The server must agree to COM-PORT-OPTION one way or the other before anything else, within
    // what is left of the time.
    m_negotiating = true;
    const std::string offers = m_negotiator.start();
    m_socket.write(offers.data(), qint64(offers.size()));
    const auto agreed = [this] {
        return m_negotiator.localEnabled(telnet::ComPortOption) || m_negotiator.remoteEnabled(telnet::ComPortOption);
    };
    // The loop quits when the timer runs out, on a readyRead after agreement, or on disconnect.
    // onReadyRead() was connected first, so it parses each arrival before the agreement check
    // runs.
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    // At least 1 ms, so a deadline already used up still gives a valid timer.
    timer.start(int(qMax<qint64>(1, deadline.remainingTime())));
    connect(&m_socket, &QIODevice::readyRead, &loop, [&] {
        if (agreed())
            loop.quit();
    });
    connect(&m_socket, &QAbstractSocket::disconnected, &loop, &QEventLoop::quit);
    // The loop is skipped when agreement is already in.
    if (!agreed())
        loop.exec();
    // Removes the loop's handlers, so later readyRead signals reach only onReadyRead().
    disconnect(&m_socket, nullptr, &loop, nullptr);
    // When the server closed without agreeing, its last bytes may hold the reason line that
    // reasonLine() reads.
    if (!agreed() && m_socket.bytesAvailable() > 0)
        onReadyRead(); // what came with the close
    m_negotiating = false;
    // The greeting is emitted after m_negotiating is cleared and before true is returned.
    if (agreed()) {
        // Text a server sent before agreeing (a greeting) is data like any other.
        if (!m_saidBeforeAgreeing.isEmpty())
            emit dataReceived(std::exchange(m_saidBeforeAgreeing, {}));
        return true;
    }
    // A connection still open means the timer ran out unanswered; a closed one means the server
    // hung up. Either message quotes the first line the server said, if any.
    const QString said = reasonLine();
    const QString saying = said.isEmpty() ? QString() : QStringLiteral(", saying \"%1\"").arg(said);
    *error = isConnected() ? QStringLiteral("%1 does not speak RFC 2217 (COM-PORT-OPTION was not agreed)%2").arg(where, saying)
                           : QStringLiteral("%1 closed the connection%2").arg(where, saying);
    // Cleared and aborted, so nothing from this attempt reaches the next one.
    m_saidBeforeAgreeing.clear();
    m_socket.abort();
    return false;
}

QString Rfc2217Client::reasonLine() const
{
    constexpr qsizetype kLongest = 200;
    // Splits on LF, and trim removes CR. For example, "\r\nbusy\r\n" gives the pieces "\r",
    // "busy\r" and "", so the result is "busy".
    for (const QByteArray& piece : m_saidBeforeAgreeing.split('\n')) {
        const QString line = QString::fromUtf8(piece).trimmed();
        if (!line.isEmpty()) // a server's control bytes are not passed on to the terminal
            return PrintableText(line, kLongest);
    }
    return {};
}

void Rfc2217Client::close(int flushTimeoutMs)
{
    FlushAndClose(m_socket, flushTimeoutMs, [this] { return isConnected(); });
}

void Rfc2217Client::sendData(const char* data, qsizetype size)
{
    // Dropped silently when there is no connection.
    if (!isConnected())
        return;
    // IAC bytes in the data are doubled so the server does not read them as Telnet commands.
    const std::string wire = telnet::EscapeData(std::string_view(data, size_t(size)));
    m_socket.write(wire.data(), qint64(wire.size()));
}

void Rfc2217Client::request(std::uint8_t command, const std::string& value)
{
    if (!isConnected())
        return;
    // comport::Message builds the whole COM-PORT-OPTION subnegotiation frame for the command and
    // value.
    const std::string wire = comport::Message(command, value);
    m_socket.write(wire.data(), qint64(wire.size()));
}

void Rfc2217Client::onReadyRead()
{
    const QByteArray bytes = m_socket.readAll();
    std::vector<telnet::Event> events;
    // The parser keeps its state between calls, so a Telnet sequence split across two arrivals
    // completes on the next one.
    m_parser.feed(std::string_view(bytes.constData(), size_t(bytes.size())), events);
    for (const telnet::Event& event : events) {
        switch (event.kind) {
        case telnet::Event::Kind::Data:
            if (m_negotiating) {
                // The greeting is capped at 4096 bytes and the rest is dropped. For example, with
                // 4000 kept, a 200-byte event appends only 96.
                constexpr qsizetype kKeptBeforeAgreeing = 4096;
                const qsizetype room = kKeptBeforeAgreeing - m_saidBeforeAgreeing.size();
                m_saidBeforeAgreeing.append(event.bytes.data(), qMin(room, qsizetype(event.bytes.size())));
                break;
            }
            handOn(QByteArray(event.bytes.data(), qsizetype(event.bytes.size())));
            break;
        case telnet::Event::Kind::Negotiation: {
            // Each negotiation is answered as it arrives.
            const std::string answer = m_negotiator.receive(event.verb, event.option);
            m_socket.write(answer.data(), qint64(answer.size()));
            break;
        }
        case telnet::Event::Kind::Subnegotiation:
            // The first byte is the server's command number and the rest is its value; an empty
            // subnegotiation is ignored.
            if (event.option == telnet::ComPortOption && !event.bytes.empty())
                emit answered(std::uint8_t(event.bytes[0]), event.bytes.substr(1));
            break;
        case telnet::Event::Kind::Command:
            break;
        }
        // A receiver may have closed the connection: the rest of the arrival is for nobody.
        if (!isConnected())
            return;
    }
}

} // namespace corvanet
