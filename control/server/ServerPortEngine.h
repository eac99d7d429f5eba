#pragma once

#include "core/ReceivedMessage.h"
#include "settings/PortColumns.h"

#include "serving/DeviceReturnWatch.h"

#include <QString>
#include <QVariant>

#include <array>
#include <functional>
#include <optional>
#include <string>

class QObject;

namespace corvanet {

class SerialPort;
class ControlCore;

// The server's per-port state, per control instance; never reset.
struct ServerPortState {
    std::array<bool, kPortCount> bRxOn {};
    std::array<bool, kPortCount> bSignalOn {};
    std::array<qint32, kPortCount> lCommID {};
    std::array<qint32, kPortCount> lModemStatus {};
    // The latest known CD, CTS, DSR and RI states of each port, as "True"/"False".
    std::array<std::array<QString, 4>, kPortCount> lineStates;

    ServerPortState();
};

// What a server control does with its serial components: carries requests out, polls the
// ports for received data and reports modem-line changes. Outcomes land in bSuccess.
class ServerPortEngine {
public:
    explicit ServerPortEngine(ControlCore& control);

    ServerPortState& state() { return m_state; }

    // Hands each request kind to its operation below.
    void registerHandlers(Handlers& requests);

    // Requests, each given the message it carries out.
    void SrvSetSerialCom(const ReceivedMessage& request);
    void SrvTxDataOf(const ReceivedMessage& request);
    void SrvSetRTSof(const ReceivedMessage& request);
    void SrvSetDTRof(const ReceivedMessage& request);
    void SrvReceiveSwitch(const ReceivedMessage& request);    // bRxOn, then SrvUpdateRxTimer
    void SrvSignalSwitch(const ReceivedMessage& request);     // bSignalOn
    void SrvAdvancedSettings(const ReceivedMessage& request); // table row, then SrvAdvSetSerialCom
    void SrvAdvSetSerialCom();
    void SrvOpenNthCom(const ReceivedMessage& request);
    void SrvCloseNthCom(const ReceivedMessage& request);
    void SrvNumberOfPortReport();
    QString ListAvailablePorts();

    // Polling.
    void SrvUpdateRxTimer();
    bool rxTimerEnabled() const { return m_rxTimerEnabled; }
    void ShortTimerProcedure(qint32& myIndex, QVariant& vValue);
    void sweep();                  // the timer tick
    void onComm(int index);        // OnComm of mscTarlink(index)
    void SrvSignalReport(int port);
    void stopPolling();            // DisConnect in the server role
    // Whether the sweep also keeps what it read in vDataReceive for the server's application
    // (on by default). A program that never reads it turns it off, so that a busy port does not
    // hold a mebibyte of copies nobody asks for.
    void setKeepReceived(bool keep) { m_keepReceived = keep; }
    // The socket's outgoing bytes drained: reading the ports, and line reports held back
    // meanwhile, go on.
    void resumeSweep();
    // A port's hold became full or drained: a client that takes line reports is told to pause
    // sending to it (CTS "False") and, after the drain, the states in force.
    void onPortPauseChanged(int port, bool paused);
    // The device of an open port went away (the component closed it): the client is told in a
    // notice, its line states go to "False" in a line report when it takes them, and while the
    // client holds the port it is opened again as soon as the device is back, with the settings,
    // DTR, RTS and receive reporting the client last set.
    void onDeviceLost(int index, const QString& reason);
    // Closes port `index` for its client (another client takes its COM, or the client leaves):
    // its device is no longer waited for, and its COM is free at once.
    void closePort(int index);
    // Whether port `index` is held while its device is away (it opens again when it is back).
    bool isWaitingForDevice(int index) const;

private:
    void scheduleSweep();
    // The sweep's step for one port (ShortTimerProcedure without the text): reads what the port
    // holds and sends it to the client; the bytes read, or nullopt when there were none.
    std::optional<QByteArray> forwardReceived(qint32 index);
    void flushLineReport(int port);
    void runPortOperation(const char* what, qint32 port, const std::function<void(SerialPort&)>& operation);
    // Sends a notice (reply "6") to the connected client, if any. False when the send ended that
    // connection (a failed send disconnects and runs the event loop).
    bool tellClient(const std::string& notice);
    // Tells the client that one port's open or part of a setup was refused: reply "1" "False".
    void reportRefusal();
    // The same for port `port`'s `what` ("setup" or "open"), told first with the reason in a
    // notice. False when telling it ended the connection.
    bool reportRefusal(int port, const char* what, const QString& why);
    // A session's client whose open was refused because another client holds the COM is told
    // who holds it, in a notice, then of the refusal by `refuse`. False (nothing done) when no
    // other client holds it.
    bool tellWhoHolds(qint32 port, const std::function<void()>& refuse);
    // How the log names port `port`: by the COM number it is set to, then its index ("COM3 (port
    // 0)"); a number that is no port, by the number.
    QString portName(qint32 port) const;
    // " for <the client>" in a session, where several clients share the log; empty otherwise.
    QString forClient() const;
    // A transmit the port did not take (it is closed, or its device is gone): the bytes are
    // dropped and the client is told with reply "1" "False", once until the port opens again.
    void refuseTransmit(PortIndex port, qsizetype bytes, const QString& reason);
    // The port is open for the client again: a transmit it refuses is told anew.
    void noteOpened(int port);
    void onDeviceBack(SerialPort& component);
    void reportLinesOfReturnedDevice(int port);

    ControlCore& m_control;
    ServerPortState m_state;
    bool m_rxTimerEnabled = false;
    bool m_sweeping = false;
    bool m_keepReceived = true;
    // Ports that owe their client a line report: it waits while the socket is full (only the
    // latest states go), and while the port is paused once its pause was reported.
    std::array<bool, kPortCount> m_reportOwed {};
    // Ports whose last report sent showed them paused.
    std::array<bool, kPortCount> m_pauseReported {};
    // Ports whose lines changed since their last report.
    std::array<bool, kPortCount> m_linesChanged {};
    // Ports whose client was told that a transmit was refused, until they open again.
    std::array<bool, kPortCount> m_transmitRefused {};
    // Ports the client holds whose device went away: opened again when it is back.
    DeviceReturnWatch m_deviceReturns {[this](SerialPort& component) { onDeviceBack(component); }};
};

// Wires what a server engine answers to, received in `context`: each component's events, the
// sweep timer and the send path's back-pressure (the control's Server role and each session).
void ConnectServerEvents(ControlCore& core, ServerPortEngine& engine, QObject* context);

} // namespace corvanet
