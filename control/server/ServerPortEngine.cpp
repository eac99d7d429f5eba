#include "server/ServerPortEngine.h"

#include "core/BackPressure.h"
#include "core/SharedState.h"
#include "core/ControlCore.h"
#include "core/ClientState.h"
#include "settings/Text.h"
#include "platform/Logging.h"
#include "serving/PortClaims.h"
#include "core/GoOn.h"
#include "corvanet/ControlError.h"
#include "protocol/Notices.h"
#include "protocol/WireError.h"
#include "platform/SerialPort.h"
#include "platform/Socket.h"

#include <QScopedValueRollback>

#include <algorithm>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

namespace corvanet {

namespace {

PortIndex requirePort(qint32 port)
{
    const auto index = PortIndex::from(port);
    if (!index)
        throw protocol::WireError("port index " + std::to_string(port) + " out of range");
    return *index;
}

bool flagOf(const QString& text)
{
    auto flag = TextToFlag(text);
    if (!flag)
        throw protocol::WireError("\"" + ToWire(text) + "\" is no flag");
    return *flag;
}

qint32 numberOf(const QString& text)
{
    auto number = TextToNumber(text);
    if (!number)
        throw protocol::WireError("\"" + ToWire(text) + "\" is out of range");
    return *number;
}

enum Line { CD = 0, CTS = 1, DSR = 2, RI = 3 };

// Each reported line: its place in a line report, its bit in the modem status word and the
// event that tells of its change.
struct ModemLine {
    Line line;
    qint32 bit;
    int event;
};
constexpr ModemLine kModemLines[] = {{CD, SerialPort::MsCD, SerialPort::EvCD},
                                     {CTS, SerialPort::MsCTS, SerialPort::EvCTS},
                                     {DSR, SerialPort::MsDSR, SerialPort::EvDSR},
                                     {RI, SerialPort::MsRing, SerialPort::EvRing}};


} // namespace

ServerPortState::ServerPortState()
{
    for (auto& port : lineStates)
        port.fill(QStringLiteral("False"));
}

ServerPortEngine::ServerPortEngine(ControlCore& control)
    : m_control(control)
{
}

void ConnectServerEvents(ControlCore& core, ServerPortEngine& engine, QObject* context)
{
    for (int i = 0; i < ControlCore::kSerialComponents; ++i) {
        QObject::connect(&core.mscTarlink(i), &SerialPort::onComm, context, [&engine, i] { engine.onComm(i); });
        QObject::connect(&core.mscTarlink(i), &SerialPort::deviceLost, context,
                         [&engine, i](const QString& reason) { engine.onDeviceLost(i, reason); });
    }
    QObject::connect(&core.tmrTarlink(), &QTimer::timeout, context, [&engine] { engine.sweep(); });
    QObject::connect(&core.backPressure(), &BackPressure::sendQueueDrained, context, [&engine] { engine.resumeSweep(); });
    QObject::connect(&core.backPressure(), &BackPressure::portPauseChanged, context,
                     [&engine](int port, bool paused) { engine.onPortPauseChanged(port, paused); });
}

// --- Requests ---

void ServerPortEngine::registerHandlers(Handlers& requests)
{
    using protocol::Kind;
    const auto to = [this](void (ServerPortEngine::*operation)(const ReceivedMessage&)) {
        return [this, operation](const ReceivedMessage& request) { (this->*operation)(request); };
    };
    requests.on(Kind::SerialSetupRequest, to(&ServerPortEngine::SrvSetSerialCom))
        .on(Kind::TransmitRequest, to(&ServerPortEngine::SrvTxDataOf))
        .on(Kind::RtsRequest, to(&ServerPortEngine::SrvSetRTSof))
        .on(Kind::DtrRequest, to(&ServerPortEngine::SrvSetDTRof))
        .on(Kind::RxRequest, to(&ServerPortEngine::SrvReceiveSwitch))
        .on(Kind::SignalRequest, to(&ServerPortEngine::SrvSignalSwitch))
        .on(Kind::AdvancedSettingsRequest, to(&ServerPortEngine::SrvAdvancedSettings))
        .on(Kind::OpenRequest, to(&ServerPortEngine::SrvOpenNthCom))
        .on(Kind::CloseRequest, to(&ServerPortEngine::SrvCloseNthCom))
        .on(Kind::PortListRequest, [this](const ReceivedMessage&) { SrvNumberOfPortReport(); });
}

void ServerPortEngine::SrvSetSerialCom(const ReceivedMessage& request)
{
    // A field that is no value at all ends the request (a malformed message). A value a port
    // refuses (its device cannot run it, its COM number is not served) skips that port's part
    // alone; the client is told once per refused port, with the reason, after the other ports'
    // work.
    std::vector<std::pair<int, QString>> refused; // port, why
    for (int i = 0; i < kPortCount; ++i) {
        SerialPort& port = m_control.mscTarlink(i);
        try {
            port.setSettings(request.field(1 + 3 * i));
            auto handshaking = protocol::WholeTextToNumber(ToWire(request.field(2 + 3 * i)));
            if (!handshaking)
                throw protocol::WireError("handshaking \"" + ToWire(request.field(2 + 3 * i)) + "\" is not a number");
            port.setHandshaking(*handshaking);
            const qint32 comPort = numberOf(request.field(3 + 3 * i));
            if (comPort < std::numeric_limits<qint16>::min() || comPort > std::numeric_limits<qint16>::max())
                throw protocol::WireError("COM port number out of range");
            // An open port keeps its device; naming the same one again is no change. A port
            // moved to another number while its device is away no longer waits for that device:
            // it opens on its new number when the client asks.
            if (comPort != port.commPort()) {
                port.setCommPort(comPort);
                m_deviceReturns.forget(port);
            }
            if (lcServer().isDebugEnabled())
                qCDebug(lcServer).noquote() << QStringLiteral("setup of port %1: COM%2, %3, handshaking %4")
                                                   .arg(i)
                                                   .arg(port.commPort())
                                                   .arg(port.settings())
                                                   .arg(port.handshaking());
        } catch (const protocol::WireError&) {
            throw;
        } catch (const std::exception& e) {
            qCWarning(lcServer).noquote() << QStringLiteral("setup of %1 refused%2: %3")
                                                 .arg(portName(i), forClient(), QString::fromLocal8Bit(e.what()));
            refused.emplace_back(i, QString::fromLocal8Bit(e.what()));
        }
    }
    for (const auto& [port, why] : refused)
        if (!reportRefusal(port, "setup", why))
            return; // the connection ended while it was told
}

void ServerPortEngine::runPortOperation(const char* what, qint32 port, const std::function<void(SerialPort&)>& operation)
{
    // The outcome of a port operation is recorded in bSuccess; the client is not told.
    m_control.state().bSuccess = LogAndGoOn(lcServer(), what, [&] { operation(m_control.mscTarlink(requirePort(port).value())); });
}

// Requests "2" to "6" carry a value in field 1 and the port in field 2.
void ServerPortEngine::SrvTxDataOf(const ReceivedMessage& request)
{
    const auto port = PortIndex::from(request.number(2));
    if (!port) {
        qCDebug(lcServer) << "transmit to no port:" << request.number(2);
        m_control.state().bSuccess = false;
        return;
    }
    // The data goes to the port as the bytes that came, never through text.
    const QByteArray data = request.data();
    try {
        m_control.mscTarlink(port->value()).output(data);
        m_control.state().bSuccess = true;
    } catch (const std::exception& e) {
        m_control.state().bSuccess = false;
        refuseTransmit(*port, data.size(), QString::fromLocal8Bit(e.what()));
    }
}

void ServerPortEngine::refuseTransmit(PortIndex port, qsizetype bytes, const QString& reason)
{
    // Text typed into a closed port comes as a stream of transmits: the client hears of it once,
    // not once per keystroke, and again only after the port was open in between.
    if (std::exchange(m_transmitRefused[port.slot()], true)) {
        qCDebug(lcServer).noquote() << QStringLiteral("transmit failed: %1 (%2 bytes for %3 dropped)")
                                           .arg(reason)
                                           .arg(bytes)
                                           .arg(portName(port.value()));
        return;
    }
    qCWarning(lcServer).noquote() << QStringLiteral("transmit failed: %1 (%2 bytes for %3 dropped; the client is "
                                                    "told once until the port opens again)")
                                         .arg(reason)
                                         .arg(bytes)
                                         .arg(portName(port.value()));
    reportRefusal();
}

void ServerPortEngine::noteOpened(int port)
{
    if (const auto index = PortIndex::from(port))
        m_transmitRefused[index->slot()] = false;
}

void ServerPortEngine::SrvSetRTSof(const ReceivedMessage& request)
{
    runPortOperation("RTS", request.number(2),
                     [&](SerialPort& component) { component.setRTSEnable(flagOf(request.field(1))); });
}

void ServerPortEngine::SrvSetDTRof(const ReceivedMessage& request)
{
    runPortOperation("DTR", request.number(2),
                     [&](SerialPort& component) { component.setDTREnable(flagOf(request.field(1))); });
}

void ServerPortEngine::SrvReceiveSwitch(const ReceivedMessage& request)
{
    auto flag = TextToFlag(request.field(1));
    if (auto index = PortIndex::from(request.number(2)); index && flag)
        m_state.bRxOn[index->slot()] = *flag;
    SrvUpdateRxTimer();
}

void ServerPortEngine::SrvSignalSwitch(const ReceivedMessage& request)
{
    auto flag = TextToFlag(request.field(1));
    if (auto index = PortIndex::from(request.number(2)); index && flag)
        m_state.bSignalOn[index->slot()] = *flag;
}

void ServerPortEngine::SrvAdvancedSettings(const ReceivedMessage& request)
{
    // Five stores, each skipped alone when its value does not convert or the port is no port.
    PortSettingsTable& table = m_control.portTable();
    if (const auto index = PortIndex::from(request.number(6))) {
        const int port = index->value();
        if (auto n = TextToNumber(request.field(1)))
            table.setValue(PortColumn::InputBuffer, port, *n);
        if (auto n = TextToNumber(request.field(2)))
            table.setValue(PortColumn::OutputBuffer, port, *n);
        if (auto n = TextToNumber(request.field(3)))
            table.setValue(PortColumn::InputLength, port, *n);
        if (auto f = TextToFlag(request.field(4)))
            table.setValue(PortColumn::SetDTR, port, *f);
        if (auto f = TextToFlag(request.field(5)))
            table.setValue(PortColumn::SetRTS, port, *f);
    }
    SrvAdvSetSerialCom();
}

void ServerPortEngine::SrvAdvSetSerialCom()
{
    // Every component receives its own row; the first refusal ends the sweep.
    const PortSettingsTable& table = m_control.portTable();
    for (int i = 0; i < kPortCount; ++i) {
        SerialPort& port = m_control.mscTarlink(i);
        port.setInBufferSize(table.number(PortColumn::InputBuffer, i));
        port.setOutBufferSize(table.number(PortColumn::OutputBuffer, i));
        port.setInputLen(table.number(PortColumn::InputLength, i));
        port.setDTREnable(table.flag(PortColumn::SetDTR, i));
        port.setRTSEnable(table.flag(PortColumn::SetRTS, i));
    }
}

void ServerPortEngine::SrvOpenNthCom(const ReceivedMessage& request)
{
    const qint32 port = request.number(1);
    try {
        SerialPort& component = m_control.mscTarlink(requirePort(port).value());
        // A COM number served to a client of another face of this server is busy for ours.
        m_deviceReturns.forget(component); // the client opens it itself
        // With takeover, a COM another client holds is taken from it first.
        if (m_control.takeOverCom && !PortClaims::holderOf(component.commPort(), &component).isEmpty())
            m_control.takeOverCom(component.commPort());
        PortClaims::openFor(component, m_control.holderName());
        noteOpened(port);
        m_state.lCommID[size_t(port)] = component.commID();
        qCInfo(lcServer).noquote() << QStringLiteral("opened %1%2").arg(portName(port), forClient());
        m_control.state().bSuccess = true;
    } catch (const std::exception& e) {
        // The client is told: a refused open reported as nothing would let it send into a
        // port that is not there.
        qCWarning(lcServer).noquote() << QStringLiteral("open of %1 refused%2: %3")
                                             .arg(portName(port), forClient(), QString::fromLocal8Bit(e.what()));
        m_control.state().bSuccess = false;
        // Another client's hold is told in its own notice, which names the holder.
        if (!tellWhoHolds(port, [&] { reportRefusal(); }))
            reportRefusal(port, "open", QString::fromLocal8Bit(e.what()));
    }
    SrvUpdateRxTimer(); // data may already be waiting on the new port
}

void ServerPortEngine::SrvCloseNthCom(const ReceivedMessage& request)
{
    const qint32 port = request.number(1);
    runPortOperation("close", port, [&](SerialPort& component) {
        const bool wasOpen = component.portOpen();
        component.setPortOpen(false);
        m_deviceReturns.forget(component); // no longer held: its device is not waited for
        if (wasOpen)
            qCInfo(lcServer).noquote() << QStringLiteral("closed %1%2").arg(portName(port), forClient());
    });
}

QString ServerPortEngine::portName(qint32 port) const
{
    const auto index = PortIndex::from(port);
    if (!index)
        return QStringLiteral("port %1").arg(port);
    return QStringLiteral("COM%1 (port %2)").arg(m_control.mscTarlink(index->value()).commPort()).arg(port);
}

QString ServerPortEngine::forClient() const
{
    return m_control.isSession() ? QStringLiteral(" for %1").arg(m_control.holderName()) : QString();
}

bool ServerPortEngine::tellWhoHolds(qint32 port, const std::function<void()>& refuse)
{
    const auto index = PortIndex::from(port);
    if (!index || !m_control.isSession())
        return false; // the control's client has no other client to hear of
    const int com = m_control.mscTarlink(index->value()).commPort();
    const QString holder = PortClaims::holderOf(com, &m_control.mscTarlink(index->value()));
    if (holder.isEmpty())
        return false;
    // The reason first, as for every refusal: a client shows it with the refusal that follows.
    if (!tellClient(protocol::HeldNotice(com, ToWire(holder))))
        return true; // telling it ended the connection
    refuse();
    return true;
}

void ServerPortEngine::closePort(int index)
{
    SerialPort& component = m_control.mscTarlink(index);
    m_deviceReturns.forget(component);
    const bool wasOpen = component.portOpen();
    component.setPortOpen(false);
    if (wasOpen && PortIndex::from(index))
        qCInfo(lcServer).noquote() << QStringLiteral("closed %1%2").arg(portName(index), forClient());
}

bool ServerPortEngine::isWaitingForDevice(int index) const
{
    return m_deviceReturns.isWatching(m_control.mscTarlink(index));
}

void ServerPortEngine::reportRefusal()
{
    if (m_control.tcpTarlink().state() == Socket::Connected)
        m_control.sendMessage(protocol::SerialSetupReply("False"));
}

bool ServerPortEngine::reportRefusal(int port, const char* what, const QString& why)
{
    // The notice first: a client of ours shows it with the refusal it explains.
    const auto index = PortIndex::from(port);
    if (index && !tellClient(protocol::RefusedNotice(m_control.mscTarlink(index->value()).commPort(), port, what, ToWire(why))))
        return false;
    const Socket& socket = m_control.tcpTarlink();
    const quint64 connection = socket.generation();
    reportRefusal();
    return socket.generation() == connection;
}

bool ServerPortEngine::tellClient(const std::string& notice)
{
    const Socket& socket = m_control.tcpTarlink();
    if (socket.state() != Socket::Connected)
        return true;
    const quint64 connection = socket.generation();
    m_control.sendMessage(protocol::NoticeReply(notice));
    return socket.generation() == connection;
}

void ServerPortEngine::onDeviceLost(int index, const QString& reason)
{
    const auto port = PortIndex::from(index);
    if (!port || m_control.role() != ControlCore::Role::Server)
        return; // the probe, or a control that serves no one
    const size_t k = port->slot();
    SerialPort& component = m_control.mscTarlink(index);
    m_deviceReturns.watch(component, m_control.holderName());
    if (!tellClient(protocol::DeviceLostNotice(component.commPort(), index, ToWire(reason))))
        return;
    if (m_state.bSignalOn[k]) {
        m_state.lineStates[k].fill(QStringLiteral("False"));
        m_state.lModemStatus[k] = 0;
        m_linesChanged[k] = true;
        m_reportOwed[k] = true;
        flushLineReport(index);
    }
}

void ServerPortEngine::onDeviceBack(SerialPort& component)
{
    int i = 0;
    while (i < kPortCount && &m_control.mscTarlink(i) != &component)
        ++i;
    if (i == kPortCount)
        return;
    // The device's return is the good news after the warning of its loss.
    qCInfo(lcServer).noquote() << QStringLiteral("%1 is back: open again%2").arg(portName(i), forClient());
    noteOpened(i);
    m_state.lCommID[size_t(i)] = component.commID();
    if (!tellClient(protocol::DeviceBackNotice(component.commPort(), i)))
        return;
    if (m_state.bSignalOn[size_t(i)])
        reportLinesOfReturnedDevice(i);
    SrvUpdateRxTimer(); // the device may have sent data already
}

void ServerPortEngine::reportLinesOfReturnedDevice(int port)
{
    const size_t k = size_t(port);
    qint32 status = 0;
    GetCommModemStatus(m_state.lCommID[k], status);
    m_state.lModemStatus[k] = status;
    for (const ModemLine& line : kModemLines)
        m_state.lineStates[k][size_t(line.line)] = FlagToText((status & line.bit) != 0);
    m_linesChanged[k] = true;
    m_reportOwed[k] = true;
    flushLineReport(port);
}

QString ServerPortEngine::ListAvailablePorts()
{
    // Judged without opening anything: an open raises DTR and RTS, and boards that reset on DTR
    // would reset whenever anyone lists the ports.
    QString list;
    SerialPort& probe = m_control.mscTarlink(ControlCore::kProbeComponent);
    // A COM this client holds itself is not listed either, shared or not: it has it open.
    const auto heldHere = [this](int n) {
        for (int k = 0; k < kPortCount; ++k) {
            const SerialPort& port = m_control.mscTarlink(k);
            if (port.commPort() == n && (port.portOpen() || isWaitingForDevice(k)))
                return true;
        }
        return false;
    };
    for (int n = 1; n <= kPortCount; ++n) {
        if (!PortClaims::holderOf(n, &probe).isEmpty() || heldHere(n))
            continue; // held by a client: not openable now
        try {
            probe.setCommPort(n);
            if (probe.couldOpen())
                list += QString::number(n) + ' ';
        } catch (const std::exception&) {
            // The probe is open for some reason and refuses a new number: not listed.
        }
    }
    return list;
}

void ServerPortEngine::SrvNumberOfPortReport()
{
    m_control.sendMessage(protocol::PortListReply(ToWire(ListAvailablePorts())));
}

// --- Polling ---

void ServerPortEngine::SrvUpdateRxTimer()
{
    m_rxTimerEnabled = false;
    for (bool on : m_state.bRxOn)
        m_rxTimerEnabled = m_rxTimerEnabled || on;
    scheduleSweep();
}

void ServerPortEngine::stopPolling()
{
    m_rxTimerEnabled = false;
    m_control.tmrTarlink().stop();
    m_reportOwed.fill(false);
    m_pauseReported.fill(false);
    m_linesChanged.fill(false);
    m_transmitRefused.fill(false);
    m_deviceReturns.forgetAll();
}

void ServerPortEngine::scheduleSweep()
{
    // The sweep timer only runs while reports are on and some port has data waiting, so an
    // idle server does not wake up; a port that signals data starts it again.
    QTimer& timer = m_control.tmrTarlink();
    bool waiting = false;
    if (m_rxTimerEnabled && !m_control.backPressure().sendQueueFull()) {
        for (int k = 0; k < kPortCount && !waiting; ++k)
            waiting = m_control.mscTarlink(k).inBufferCount() > 0;
    }
    if (waiting && !timer.isActive())
        timer.start();
    else if (!waiting && timer.isActive())
        timer.stop();
}

void ServerPortEngine::ShortTimerProcedure(qint32& myIndex, QVariant& vValue)
{
    if (const std::optional<QByteArray> data = forwardReceived(myIndex))
        vValue = FromBytes(*data);
}

std::optional<QByteArray> ServerPortEngine::forwardReceived(qint32 index)
{
    if (index < 0 || index >= ControlCore::kSerialComponents)
        throw ControlError("no serial component " + std::to_string(index));
    SerialPort& port = m_control.mscTarlink(index);
    if (port.inBufferCount() == 0)
        return std::nullopt;
    const QByteArray data = port.input();
    m_control.sendPortData(protocol::Kind::ReceivedDataReply, std::string_view(data.constData(), size_t(data.size())),
                           index);
    m_control.state().bSuccess = true;
    return data;
}

void ServerPortEngine::sweep()
{
    // A failed send runs the event loop; a port event in there must not start a second sweep
    // inside the first.
    if (m_sweeping)
        return;
    QScopedValueRollback<bool> sweeping(m_sweeping, true);
    if (!m_rxTimerEnabled) {
        m_control.tmrTarlink().stop();
        return;
    }
    const Socket& socket = m_control.tcpTarlink();
    const quint64 connection = socket.generation();
    bool sent = true; // the send queue is looked at before the first port and after each send
    for (qint32 k = 0; k < kPortCount; ++k) {
        // A send that failed disconnected, and the event pass in there may have let a new
        // client in: the rest of this tick was meant for the connection that is gone. While the
        // client does not take what was sent, the ports are not read: their bytes wait in the
        // tty until the socket drained.
        if (socket.generation() != connection || (sent && m_control.backPressure().sendQueueFull()))
            break;
        try {
            // The bytes become text only when the application keeps them.
            const std::optional<QByteArray> data = forwardReceived(k);
            sent = data.has_value();
            if (data && m_keepReceived)
                AppendReceived(m_control.state(), k, FromBytes(*data));
        } catch (const std::exception& e) {
            // The first error ends this tick; the ports behind it wait for the next one.
            qCDebug(lcServer) << "sweep stopped at port" << k << ":" << e.what();
            m_control.state().bSuccess = false;
            break;
        }
    }
    scheduleSweep();
}

void ServerPortEngine::onComm(int index)
{
    if (m_control.role() != ControlCore::Role::Server) {
        m_control.state().bSuccess = true;
        return;
    }
    try {
        const auto port = PortIndex::from(index);
        if (!port)
            throw ControlError("the probe component has no port state");
        const size_t k = port->slot();
        const int event = m_control.mscTarlink(index).commEvent();
        const auto changed = std::find_if(std::begin(kModemLines), std::end(kModemLines),
                                          [event](const ModemLine& line) { return line.event == event; });
        if (changed != std::end(kModemLines)) {
            const int line = changed->line;
            const qint32 bit = changed->bit;
            // Only a line event needs the modem status word; received data, the busiest
            // event, skips the device query.
            qint32 status = m_state.lModemStatus[k];
            GetCommModemStatus(m_state.lCommID[k], status); // the result is not examined
            m_state.lModemStatus[k] = status;
            if (m_state.bSignalOn[k])
                m_state.lineStates[k][size_t(line)] = FlagToText((status & bit) != 0);
            m_linesChanged[k] = true;
            m_reportOwed[k] = true;
            flushLineReport(index);
        }
        m_control.state().bSuccess = true;
        if (event == SerialPort::EvReceive && m_rxTimerEnabled)
            sweep(); // forward at once instead of waiting for a tick
    } catch (const std::exception& e) {
        qCDebug(lcServer) << "line-state report failed:" << e.what();
        m_control.state().bSuccess = false;
    }
}

void ServerPortEngine::resumeSweep()
{
    for (int k = 0; k < kPortCount; ++k)
        flushLineReport(k);
    scheduleSweep();
}

void ServerPortEngine::onPortPauseChanged(int port, bool paused)
{
    const auto index = PortIndex::from(port);
    if (!index)
        return;
    const size_t k = index->slot();
    if (!m_control.mscTarlink(port).portOpen() || !m_state.bSignalOn[k]) {
        m_pauseReported[k] = false;
        return;
    }
    // A pause whose report never left needs no report of its end, unless the lines changed.
    m_reportOwed[k] = paused || m_pauseReported[k] || m_linesChanged[k];
    flushLineReport(port);
}

// Sends the report a port owes, unless the socket is full (the report waits for it to drain), or
// the port is paused and its client was told so (the report waits for the pause to end, so that
// the only report of a paused port is the one that paused it).
void ServerPortEngine::flushLineReport(int port)
{
    const size_t k = size_t(port);
    const bool paused = m_control.backPressure().portPaused(port);
    if (!m_reportOwed[k] || (paused && m_pauseReported[k]) || m_control.backPressure().sendQueueFull())
        return;
    m_reportOwed[k] = false;
    m_linesChanged[k] = false;
    m_pauseReported[k] = paused;
    SrvSignalReport(port);
}

void ServerPortEngine::SrvSignalReport(int port)
{
    const auto& lines = m_state.lineStates[size_t(port)];
    // A port whose hold is full shows CTS "False", as a device that is not ready does.
    const QString cts = m_control.backPressure().portPaused(port) ? QStringLiteral("False") : lines[CTS];
    m_control.sendMessage(protocol::SignalReply(ToWire(lines[CD]), ToWire(cts), ToWire(lines[DSR]),
                                                ToWire(lines[RI]), port));
}

} // namespace corvanet
