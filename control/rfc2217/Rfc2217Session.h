#pragma once

#include "serving/DeviceReturnWatch.h"
#include "serving/FlowLimits.h"
#include "telnet/TelnetNegotiator.h"
#include "telnet/TelnetParser.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <string_view>

namespace corvanet {

class SerialPort;
class Socket;

// The server end of one RFC 2217 (Telnet COM-PORT-OPTION) connection: one client, one COM port.
//
// Telnet: BINARY and SUPPRESS-GO-AHEAD are offered both ways and COM-PORT-OPTION is agreed to
// in either direction; every other option is refused. Data bytes pass unchanged (0xFF doubled on
// the wire). Every COM-PORT-OPTION request is answered with the value in force after it, so a
// client sees a refused setting as a different answer; on a device without modem lines (a pty)
// DTR and RTS requests are answered all the same.
//
// Modem lines: the lines are reported (NOTIFY-MODEMSTATE, under the client's mask) when COM-PORT-
// OPTION is agreed, when the client asks, and on every change the port signals.
//
// Memory is bounded whatever the client does, with the same FlowLimits as our own format:
// - device to client: while the socket holds kSendLimit bytes not yet sent, or the client said
//   FLOWCONTROL-SUSPEND, the port is not read (its bytes wait in the device's bounded buffer,
//   then in the tty);
// - client to device: the port holds what its device has not taken yet, and the socket is still
//   read (so requests, and the client's leaving, are seen) until the port holds kPortLimit or
//   the client leaves kReplyLimit bytes of answers unread. What other clients hold never stops
//   this one.
class Rfc2217Session : public QObject, public FlowLimits {
    Q_OBJECT
public:
    // `socket` carries the accepted connection and outlives the session; `holder` names this
    // client for other faces of the server ("the RFC 2217 client on port 2217").
    Rfc2217Session(Socket& socket, int comNumber, const QString& holder, const QString& signature,
                   QObject* parent = nullptr);
    ~Rfc2217Session() override; // closes the port

    // Opens the COM port; false with the reason when it is busy, held by another client or
    // missing: the caller then refuses the client.
    bool openPort(QString* reason);
    // Sends the Telnet offers and starts carrying bytes both ways.
    void start();

    // How long the session waits for a device that went away under the open port. The client
    // sees the lines fall (on a device that has them) and the port opens again if the device is
    // back in time; otherwise the session ends, so that a client of a device without modem
    // lines learns of it too. Data the client sends while the device is away has nowhere to go:
    // it is discarded, counted and logged, and ends the session at once, so that the client
    // never takes it for delivered.
    static constexpr int kAwayGraceMs = 1500;

signals:
    // The session cannot go on: its port can no longer be used (it closed and is not waited
    // for), its device stayed away past kAwayGraceMs, or data came for a device that is away.
    // The caller tells the client `reason` in a line and ends the connection, which closes the
    // port and gives its COM number back. Emitted once.
    void portLost(const QString& reason);

private:
    void onDataArrival();
    void handle(const telnet::Event& event);
    void handleComPort(std::string_view payload);
    void handleControl(std::uint8_t value);
    void onComm();
    void pumpFromDevice();
    void onBytesSent();
    void updateReading();
    void reportModemState(bool changesOnly);
    void onDeviceLost(const QString& reason);
    void onDeviceBack();
    void onAwayGraceOver();
    // Data for a device that is away: dropped and counted; the first such data ends the session.
    void discardWhileAway(size_t bytes);
    // Stops carrying anything out and asks the caller to end the connection (portLost).
    void end(const QString& reason);
    // The device went away under the open port, which opens again when it is back.
    bool deviceAway() const { return m_port && m_deviceReturn.isWatching(*m_port); }
    void send(const std::string& bytes);
    void reply(std::uint8_t command, std::string_view value);
    bool connectionCurrent() const;
    bool portUsable(const char* what);
    // Applies a changed part of the line settings; a refusal is logged, the old value stays.
    void changeSettings(const QString& settings);

    Socket& m_socket;
    quint64 m_connection = 0;
    int m_comNumber = 0;
    QString m_holder;
    QString m_signature;
    std::unique_ptr<SerialPort> m_port;
    telnet::Parser m_parser;
    telnet::Negotiator m_negotiator;
    bool m_comPortAgreed = false;
    bool m_suspended = false;       // the client asked us to stop sending data
    bool m_modemReportHeld = false; // a line change waits for the socket to drain
    std::uint8_t m_modemMask = 0xFF;
    std::uint8_t m_lineMask = 0;
    std::uint8_t m_lastModem = 0;
    DeviceReturnWatch m_deviceReturn {[this](SerialPort&) { onDeviceBack(); }};
    QTimer m_awayGrace;
    QString m_awayReason;      // why the device went away, in a few words
    quint64 m_discarded = 0;   // data bytes from the client that went nowhere
    bool m_ending = false;     // portLost was emitted: nothing more is carried out
};

} // namespace corvanet
