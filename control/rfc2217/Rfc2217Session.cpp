/*
 * Carries one RFC 2217 client's Telnet stream to one COM port and back. start() wires the socket,
 * sends the option offers and handles bytes that came early; onDataArrival feeds the Telnet parser
 * and passes each event to handle, which writes data to the port, answers negotiation, or hands
 * COM-PORT-OPTION payloads to handleComPort and handleControl. Port events come back through
 * onComm, which pumps input to the socket or reports modem lines, while onBytesSent and
 * updateReading keep both directions within the FlowLimits. A lost device is watched by
 * m_deviceReturn and timed by m_awayGrace, and the outcome is either onDeviceBack or end(), which
 * emits portLost only on its first call.
 */
#include "rfc2217/Rfc2217Session.h"

#include "platform/Logging.h"
#include "serving/PortClaims.h"
#include "serving/ServedPort.h"
#include "platform/SerialPort.h"
#include "serving/ServerActivity.h"
#include "platform/Socket.h"
#include "rfc2217/ComPortLine.h"
#include "corvanet/PlatformError.h"
#include "telnet/ComPortOption.h"
#include "telnet/TelnetCodes.h"
#include "telnet/TelnetEncoding.h"

#include <QPointer>

#include <functional>
#include <utility>

namespace corvanet {

namespace {

using namespace corvanet::comport;

// The port's line settings with its flow control.
SerialSettings lineOf(const SerialPort& port)
{
    SerialSettings line = *SerialSettings::parse(port.settings());
    // A handshaking value with no flow equivalent reads as Flow::None, so the answers built from
    // this never lack a flow.
    line.setFlow(SerialSettings::flowOfHandshaking(port.handshaking()).value_or(SerialSettings::Flow::None));
    return line;
}

std::string byteValue(std::uint8_t value)
{
    // A one-byte reply value: the raw byte, with no text conversion.
    return std::string(1, char(value));
}

// Delta bits of a modem report: what changed between two line words.
std::uint8_t modemDeltas(std::uint8_t before, std::uint8_t now)
{
    // Example: before holds Cts and Dsr and now holds only Dsr; changed is Cts, so deltas is
    // DeltaCts. Ring differs: it sets TrailingEdgeRing only when it was on and is now off, so a
    // ring that starts gives no delta.
    const std::uint8_t changed = before ^ now;
    std::uint8_t deltas = 0;
    if (changed & Cts)
        deltas |= DeltaCts;
    if (changed & Dsr)
        deltas |= DeltaDsr;
    if ((before & Ring) && !(now & Ring))
        deltas |= TrailingEdgeRing;
    if (changed & Cd)
        deltas |= DeltaCd;
    return deltas;
}

} // namespace

Rfc2217Session::Rfc2217Session(Socket& socket, int comNumber, const QString& holder, const QString& signature,
                               QObject* parent)
    : QObject(parent)
    , m_socket(socket)
    , m_connection(socket.generation())
    , m_comNumber(comNumber)
    , m_holder(holder)
    , m_signature(signature)
    , m_negotiator({telnet::BinaryTransmission, telnet::SuppressGoAhead, telnet::ComPortOption},
                   {telnet::BinaryTransmission, telnet::SuppressGoAhead, telnet::ComPortOption})
{
    // Single-shot: each onDeviceLost starts one grace period, and onDeviceBack or end() stops it.
    m_awayGrace.setSingleShot(true);
    m_awayGrace.setInterval(kAwayGraceMs);
    connect(&m_awayGrace, &QTimer::timeout, this, &Rfc2217Session::onAwayGraceOver);
}

Rfc2217Session::~Rfc2217Session()
{
    // The total is logged once here. discardWhileAway logs only the first chunk as a warning.
    if (m_discarded > 0)
        qCInfo(lcServer).noquote() << QStringLiteral("COM%1: %2 bytes from its RFC 2217 client were discarded in all: "
                                                     "its device was gone")
                                          .arg(m_comNumber)
                                          .arg(m_discarded);
    if (m_port) {
        // Disconnected before closing, so that closing the port cannot call back into a session
        // being destroyed.
        m_port->disconnect(this);
        m_port->setPortOpen(false);
    }
}

bool Rfc2217Session::openPort(QString* reason)
{
    // On any failure m_port is reset to null, and every handler that checks m_port then does
    // nothing.
    auto port = std::make_unique<ServedPort>();
    connect(port.get(), &ServedPort::droppedFromShare, this, [this](const QString& why) {
        qCInfo(lcServer).noquote() << QStringLiteral("COM%1 dropped %2 from its share: %3").arg(m_comNumber).arg(m_holder, why);
        end(QStringLiteral("COM%1 is shared and %2: this connection ends").arg(m_comNumber).arg(why));
    });
    m_port = std::move(port);
    try {
        m_port->setCommPort(m_comNumber);
        m_port->setInBufferSize(64 * 1024);
        m_port->setInputLen(0);
        // A COM held by another client, busy or missing makes this throw. The exception text
        // becomes *reason, which the caller passes on to the client.
        PortClaims::openFor(*m_port, m_holder);
    } catch (const std::exception& e) {
        *reason = QString::fromLocal8Bit(e.what());
        m_port.reset();
        return false;
    }
    // Only the high four bits are line states; the low four are the delta bits of a report. Taking
    // the lines now means the first full report carries no deltas unless a line moved meanwhile.
    m_lastModem = std::uint8_t(m_port->modemStatus() & 0xF0);
    // Port signals are connected only once the open succeeded, so a refused port never reaches the
    // handlers.
    connect(m_port.get(), &SerialPort::onComm, this, &Rfc2217Session::onComm);
    connect(m_port.get(), &SerialPort::outputTaken, this, &Rfc2217Session::updateReading);
    connect(m_port.get(), &SerialPort::deviceLost, this, &Rfc2217Session::onDeviceLost);
    return true;
}

void Rfc2217Session::onDeviceLost(const QString& reason)
{
    if (m_ending)
        return;
    // The watch opens the port again under the same holder when the device returns, which calls
    // onDeviceBack through the lambda given to m_deviceReturn.
    m_deviceReturn.watch(*m_port, m_holder);
    m_awayReason = reason;
    m_awayGrace.start();
    qCWarning(lcServer).noquote() << QStringLiteral("COM%1 lost its device (%2) under its RFC 2217 client: the "
                                                    "session waits %3 ms for it to come back")
                                         .arg(m_comNumber)
                                         .arg(reason)
                                         .arg(kAwayGraceMs);
    // The client sees every line fall, as an unplugged cable shows them.
    const std::uint8_t deltas = modemDeltas(m_lastModem, 0);
    // Every line counts as off from here, so the first report after the device's return shows the
    // lines that are on as rising, with their deltas.
    m_lastModem = 0;
    // Only deltas are sent, because every line is now off. With a mask that excludes every changed
    // line, nothing goes out.
    if (m_comPortAgreed && connectionCurrent() && (deltas & m_modemMask) != 0)
        reply(NotifyModemState, byteValue(std::uint8_t(deltas & m_modemMask)));
}

void Rfc2217Session::onDeviceBack()
{
    // A full report, not only changes: the client last heard of lines that all fell. Bytes the
    // device sent on its return are pumped, and reading is reconsidered because the port holds
    // nothing any more.
    m_awayGrace.stop();
    qCInfo(lcServer).noquote() << QStringLiteral("COM%1 is back: open again for its RFC 2217 client").arg(m_comNumber);
    reportModemState(false);
    pumpFromDevice();
    updateReading();
}

void Rfc2217Session::onAwayGraceOver()
{
    // The timer can still fire after a return or an end it did not see, so both are checked first.
    if (m_ending || !deviceAway())
        return;
    m_deviceReturn.lookNow(); // a device back by now is not missed for want of a round
    if (!deviceAway())
        return;
    qCWarning(lcServer).noquote() << QStringLiteral("COM%1's device stayed away (%2) for %3 ms: its RFC 2217 session ends")
                                         .arg(m_comNumber)
                                         .arg(m_awayReason)
                                         .arg(kAwayGraceMs);
    // Seconds for the client: with kAwayGraceMs at 1500 this reads 1.5.
    end(QStringLiteral("COM%1's device is away (%2) and did not come back within %3 s")
            .arg(m_comNumber)
            .arg(m_awayReason)
            .arg(kAwayGraceMs / 1000.0));
}

void Rfc2217Session::discardWhileAway(size_t bytes)
{
    // The count accumulates across calls. For example, 10 bytes end the session and are logged as
    // 10; 5 more arriving during the end make 15, which only the destructor reports.
    m_discarded += bytes;
    if (m_ending) {
        qCDebug(lcServer) << "COM" << m_comNumber << ":" << bytes << "more bytes from the ending RFC 2217 session discarded";
        return;
    }
    const QString what = QStringLiteral("%1 bytes from the RFC 2217 client discarded: the device is away (%2)")
                             .arg(m_discarded)
                             .arg(m_awayReason);
    qCWarning(lcServer).noquote() << QStringLiteral("COM%1: %2; the session ends").arg(m_comNumber).arg(what);
    ServerActivity::noteError(m_comNumber, what);
    end(QStringLiteral("COM%1's device is away (%2): %3 bytes from this client were discarded")
            .arg(m_comNumber)
            .arg(m_awayReason)
            .arg(m_discarded));
}

void Rfc2217Session::end(const QString& reason)
{
    // exchange returns the old flag, so every call after the first returns here and portLost is
    // emitted at most once.
    if (std::exchange(m_ending, true))
        return;
    m_awayGrace.stop();
    m_deviceReturn.forgetAll(); // the port is not opened again for a session that ends
    emit portLost(reason);
}

void Rfc2217Session::start()
{
    connect(&m_socket, &Socket::dataArrival, this, &Rfc2217Session::onDataArrival);
    connect(&m_socket, &Socket::bytesSent, this, &Rfc2217Session::onBytesSent);
    // While the client's reading is paused it is sent now and then a Telnet NOP, which every
    // Telnet peer ignores: one that has gone answers it with a reset, and its port is freed.
    static const char kNop[] = {char(telnet::IAC), char(telnet::NOP)};
    m_socket.setPausedPeerProbe(QByteArray(kNop, sizeof kNop));
    m_parser.reset();
    // Our offers go out before the early bytes are parsed, so the answers to the client's own
    // negotiation follow them.
    send(m_negotiator.start());
    onDataArrival(); // bytes the client sent before the session started
    pumpFromDevice();
}

bool Rfc2217Session::connectionCurrent() const
{
    // The socket outlives this session and may already carry a later connection. Comparing
    // generations keeps this session from writing to, or reading for, a client that is not its
    // own.
    return m_socket.generation() == m_connection && m_socket.state() == Socket::Connected;
}

bool Rfc2217Session::portUsable(const char* what)
{
    // Three outcomes: the port is open; the device is away and the port waits quietly; or the port
    // is gone, and the session ends.
    if (m_port && m_port->portOpen())
        return true;
    if (deviceAway()) {
        qCDebug(lcServer) << "COM" << m_comNumber << "waits for its device: cannot" << what;
        return false;
    }
    qCInfo(lcServer) << "COM" << m_comNumber << "is no longer open: cannot" << what;
    end(QStringLiteral("COM%1 was lost").arg(m_comNumber));
    return false;
}

void Rfc2217Session::send(const std::string& bytes)
{
    // A send to a connection that is gone is dropped. A failed send is only logged; the socket's
    // own state then stops later sends.
    if (bytes.empty() || !connectionCurrent())
        return;
    try {
        m_socket.sendData(QByteArray(bytes.data(), qsizetype(bytes.size())));
    } catch (const std::exception& e) {
        qCDebug(lcServer) << "RFC 2217 send failed:" << e.what();
    }
}

void Rfc2217Session::reply(std::uint8_t command, std::string_view value)
{
    // Server replies use the client's command number plus kServerOffset; RFC 2217 sets this offset
    // at 100, so a SET-BAUDRATE of 1 is answered as 101.
    send(comport::Message(std::uint8_t(command + kServerOffset), value));
}

void Rfc2217Session::onDataArrival()
{
    if (!connectionCurrent())
        return;
    const QByteArray bytes = m_socket.getData();
    if (bytes.isEmpty())
        return;
    std::vector<telnet::Event> events;
    m_parser.feed(std::string_view(bytes.constData(), size_t(bytes.size())), events);
    // handle can lead to portLost, whose receiver may delete this session. The QPointer reveals
    // that before any member is touched again.
    const QPointer<Rfc2217Session> alive(this);
    for (const telnet::Event& event : events) {
        handle(event);
        // A lost port ends the session: nothing decoded after that is carried out (data that
        // came with it is counted as discarded).
        if (!alive || !connectionCurrent() || !m_port || (!m_ending && !m_port->portOpen() && !deviceAway()))
            return;
    }
    // Runs after every event, because writes to the port may have filled it past kPortLimit.
    updateReading();
}

void Rfc2217Session::handle(const telnet::Event& event)
{
    // After end(), data is only counted and requests go unanswered.
    if (m_ending) {
        if (event.kind == telnet::Event::Kind::Data)
            discardWhileAway(event.bytes.size());
        return;
    }
    switch (event.kind) {
    case telnet::Event::Kind::Data:
        // Away is checked before portUsable, which would otherwise end the session as a lost port
        // rather than as discarded data.
        if (deviceAway()) {
            discardWhileAway(event.bytes.size());
            return;
        }
        if (!portUsable("transmit"))
            return;
        try {
            m_port->output(QByteArray(event.bytes.data(), qsizetype(event.bytes.size())));
        } catch (const std::exception& e) {
            qCInfo(lcServer) << "COM" << m_comNumber << "transmit failed:" << e.what();
        }
        return;
    case telnet::Event::Kind::Negotiation: {
        send(m_negotiator.receive(event.verb, event.option));
        // Agreement in either direction is enough to start reporting, and the first agreement
        // sends the lines once.
        const bool agreed = m_negotiator.localEnabled(telnet::ComPortOption)
                            || m_negotiator.remoteEnabled(telnet::ComPortOption);
        if (agreed && !m_comPortAgreed) {
            m_comPortAgreed = true;
            reportModemState(false); // the client learns the lines at once
        }
        return;
    }
    case telnet::Event::Kind::Subnegotiation: {
        if (event.option != telnet::ComPortOption)
            return;
        // A client that sends COM-PORT-OPTION requests speaks it, confirmed or not: one whose
        // own offer crossed ours can take ours for the answer and never confirm it (pyserial
        // does, now and then). It learns the lines right after the answer to its first request.
        const bool firstRequest = !std::exchange(m_comPortAgreed, true);
        handleComPort(event.bytes);
        if (firstRequest)
            reportModemState(false);
        return;
    }
    case telnet::Event::Kind::Command:
        return; // NOP, AYT, BRK and the like carry nothing for a serial line
    }
}

void Rfc2217Session::changeSettings(const QString& settings)
{
    try {
        m_port->setSettings(settings);
    } catch (const std::exception& e) {
        qCInfo(lcServer) << "COM" << m_comNumber << "keeps its settings:" << e.what();
    }
}

void Rfc2217Session::handleComPort(std::string_view payload)
{
    // While the device is away the closed port still takes and answers settings, kept for when
    // it is back.
    if (payload.empty() || !(deviceAway() || portUsable("answer a COM-PORT-OPTION request")))
        return;
    // The first byte is the command and the rest is its value; code exists only when the value is
    // exactly one byte.
    const auto command = std::uint8_t(payload[0]);
    const std::string_view value = payload.substr(1);
    qCDebug(lcServer).noquote() << QStringLiteral("COM%1 (RFC 2217): %2 %3")
                                       .arg(m_comNumber)
                                       .arg(QString::fromStdString(comport::CommandName(command)))
                                       .arg(QByteArray(value.data(), qsizetype(value.size())).toHex(' '));
    const std::optional<std::uint8_t> code =
        value.size() == 1 ? std::optional<std::uint8_t>(std::uint8_t(value[0])) : std::nullopt;
    SerialPort& port = *m_port;
    switch (command) {
    case Signature:
        // An empty value asks for our signature, while a non-empty one is the client's own, which
        // is only logged.
        if (value.empty())
            reply(Signature, m_signature.toStdString());
        else
            qCInfo(lcServer).noquote() << "RFC 2217 client signature:" << QString::fromLatin1(value.data(), qsizetype(value.size()));
        return;
    case SetBaudRate:
    case SetDataSize:
    case SetParity:
    case SetStopSize: {
        SerialSettings line = lineOf(port);
        // The answer is read back from the port after the change, so a refused value is answered
        // with the setting still in force. A call of SetLineSetting that reports no change applies
        // nothing but still gets the current value.
        if (SetLineSetting(Command(command), value, line))
            changeSettings(line.toString());
        reply(command, LineSettingValue(Command(command), lineOf(port)));
        return;
    }
    case SetControl:
        if (code)
            handleControl(*code);
        return;
    case NotifyLineState:
        // No line-state events are known here: the client learns that all is quiet.
        reply(NotifyLineState, byteValue(0));
        return;
    case NotifyModemState:
        // The current lines under the mask, with no delta bits, and m_lastModem is left unchanged.
        reply(NotifyModemState, byteValue(std::uint8_t(port.modemStatus() & 0xF0 & m_modemMask)));
        return;
    case FlowControlSuspend:
        // m_suspended stops the pump loop. Resume pumps at once, because bytes already waiting may
        // bring no further port event.
        m_suspended = true;
        return;
    case FlowControlResume:
        m_suspended = false;
        pumpFromDevice();
        return;
    case SetLineStateMask:
        // A value that is not one byte leaves the mask unchanged, but the mask in force is still
        // answered.
        if (code)
            m_lineMask = *code;
        reply(SetLineStateMask, byteValue(m_lineMask));
        return;
    case SetModemStateMask:
        if (code)
            m_modemMask = *code;
        reply(SetModemStateMask, byteValue(m_modemMask));
        return;
    case PurgeData:
        // Values outside the purge range get no answer. Receive clears input only, Transmit output
        // only, and Both clears each.
        if (code && *code >= PurgeReceive && *code <= PurgeBoth) {
            try {
                port.purge(*code != PurgeTransmit, *code != PurgeReceive);
            } catch (const std::exception& e) {
                qCInfo(lcServer) << "COM" << m_comNumber << "purge:" << e.what();
            }
            reply(PurgeData, value);
        }
        return;
    default:
        return; // a server's own command numbers, or unknown ones: nothing to answer
    }
}

void Rfc2217Session::handleControl(std::uint8_t value)
{
    SerialPort& port = *m_port;
    // A refused change is only logged. The case then falls through to its query, which answers
    // with the state actually in force.
    auto attempt = [&](const char* what, const std::function<void()>& change) {
        try {
            change();
        } catch (const std::exception& e) {
            qCInfo(lcServer) << "COM" << m_comNumber << what << "refused:" << e.what();
        }
    };
    switch (value) {
    case FlowNone: case FlowXonXoff: case FlowHardware:
        attempt("flow control", [&] { port.setHandshaking(SerialSettings::handshakingOf(*FlowOf(value))); });
        [[fallthrough]];
    case FlowQuery: case FlowDcd: case FlowDsr:
        reply(SetControl, byteValue(FlowValue(lineOf(port).flow())));
        return;
    case InboundFlowNone: case InboundFlowXonXoff: case InboundFlowHardware:
        // Inbound and outbound flow share the port's single handshaking setting, so a request for
        // either changes both.
        attempt("flow control", [&] { port.setHandshaking(SerialSettings::handshakingOf(*FlowOf(value))); });
        [[fallthrough]];
    case InboundFlowQuery: case InboundFlowDtr:
        reply(SetControl, byteValue(InboundFlowValue(lineOf(port).flow())));
        return;
    case BreakOn: case BreakOff:
        attempt("break", [&] { port.setBreak(value == BreakOn); });
        [[fallthrough]];
    case BreakQuery:
        reply(SetControl, byteValue(port.breakOn() ? BreakOn : BreakOff));
        return;
    case DtrOn: case DtrOff:
        attempt("DTR", [&] { port.setDTREnable(value == DtrOn); });
        [[fallthrough]];
    case DtrQuery:
        reply(SetControl, byteValue(port.dtrEnable() ? DtrOn : DtrOff));
        return;
    case RtsOn: case RtsOff:
        attempt("RTS", [&] { port.setRTSEnable(value == RtsOn); });
        [[fallthrough]];
    case RtsQuery:
        reply(SetControl, byteValue(port.rtsEnable() ? RtsOn : RtsOff));
        return;
    default:
        reply(SetControl, byteValue(value)); // a value this end does not know: acknowledged as sent
        return;
    }
}

void Rfc2217Session::onComm()
{
    // Events for a port that failed to open, or for a connection that has gone, are ignored.
    if (!m_port || !connectionCurrent())
        return;
    switch (m_port->commEvent()) {
    case SerialPort::EvReceive:
        pumpFromDevice();
        return;
    case SerialPort::EvCTS:
    case SerialPort::EvDSR:
    case SerialPort::EvCD:
    case SerialPort::EvRing:
        reportModemState(true);
        return;
    default:
        return;
    }
}

void Rfc2217Session::reportModemState(bool changesOnly)
{
    // Nothing is reported before COM-PORT-OPTION is agreed, or while the port is closed.
    if (!m_port || !m_port->portOpen() || !m_comPortAgreed)
        return;
    if (m_socket.bytesToSend() >= kSendLimit) {
        // m_lastModem is left as it was, so the report sent later still carries every delta since
        // the last one that left.
        m_modemReportHeld = true; // the latest lines go once the socket drained
        return;
    }
    const auto now = std::uint8_t(m_port->modemStatus() & 0xF0);
    const std::uint8_t deltas = modemDeltas(m_lastModem, now);
    // changed combines the lines that moved with the trailing ring edge. If Ring only falls, the
    // xor already shows it, and deltas adds TrailingEdgeRing.
    const auto changed = std::uint8_t((m_lastModem ^ now) | deltas);
    // Updated even when nothing is sent, so a change hidden by the mask is not reported later as
    // new.
    m_lastModem = now;
    const auto report = std::uint8_t((now | deltas) & m_modemMask);
    // With changesOnly and a mask that hides every change, nothing is sent. For example, with the
    // mask leaving only CD, a change of CTS alone sends no report.
    if (changesOnly && (changed & m_modemMask) == 0)
        return;
    reply(NotifyModemState, byteValue(report));
}

void Rfc2217Session::pumpFromDevice()
{
    if (!m_port || !m_port->portOpen() || !connectionCurrent())
        return;
    std::string wire;
    // Each chunk is escaped (0xFF doubled) and sent on its own. The loop stops at kSendLimit so
    // the socket's queue stays bounded, and the rest waits in the port.
    while (!m_suspended && m_socket.bytesToSend() < kSendLimit && m_port->inBufferCount() > 0) {
        const QByteArray data = m_port->input();
        wire.clear();
        telnet::AppendEscaped(wire, std::string_view(data.constData(), size_t(data.size())));
        send(wire);
    }
}

void Rfc2217Session::onBytesSent()
{
    if (!connectionCurrent())
        return;
    // Device reading resumes only below half the limit, so it does not toggle on every small
    // write. A report held back goes out first, and with changesOnly, so lines that settled back
    // unseen send nothing.
    if (m_socket.bytesToSend() < kSendLimit / 2) {
        if (std::exchange(m_modemReportHeld, false))
            reportModemState(true);
        pumpFromDevice();
    }
    // Always reconsidered, because drained replies can lift a pause caused by kReplyLimit.
    updateReading();
}

void Rfc2217Session::updateReading()
{
    if (!connectionCurrent() || !m_port)
        return;
    // Its one port's hold alone: what other clients hold never stops this one.
    const bool pause = m_port->outBufferCount() >= kPortLimit || m_socket.bytesToSend() >= kReplyLimit;
    // The socket is called only when the decision changes.
    if (pause != m_socket.readingPaused())
        m_socket.setReadingPaused(pause);
}

} // namespace corvanet
