#pragma once

#include "corvanet/Export.h"
#include "corvanet/TransportOptions.h"

#include <QIODevice>
#include <QSerialPort>

#include <memory>

namespace corvanet {

class RemoteConnection;

// A serial port of another computer, served there by "tarlink serve", with QSerialPort's
// interface: porting a program means changing the type and the port name.
//
// The port name is a URL:
//   tarlink://HOST[:PORT]/COM3    our protocol over TCP (PORT defaults to 1024)
//   tarlinks://HOST[:PORT]/COM3   the same over TLS, the server verified as setTransport() says
//   rfc2217://HOST:PORT           a port served by RFC 2217 (tarlink serve --rfc2217, ser2net)
// HOST may be NAME.local: the server advertised as NAME (DNS-SD), with its port unless one is
// given. Ports of one server (same host, port and transport) share one connection, which carries
// up to 16; it closes with the last of them.
//
// open() connects when needed and waits (at most openTimeout()) until the server carried the open
// out: it returns false, with error() and errorString() saying why, when the server cannot be
// reached (DeviceNotFoundError), another client holds the COM (PermissionError; errorString()
// names the holder), or the server cannot open it (DeviceNotFoundError).
//
// Once open, what happens at the server reaches the program through errorOccurred() as soon as
// the client reads of it: a setting the server refuses (UnsupportedOperationError; the setter
// returned true, having sent it), the device unplugged, the port taken over by another client or
// dropped from a shared COM, and the connection lost (ResourceError: as a local port whose USB
// adapter went away; close() the port). There is no reconnecting: as with QSerialPort, a program
// that wants one opens the port again.
//
// Break is carried by RFC 2217 only: on our protocol setBreakEnabled() fails with
// UnsupportedOperationError. On our protocol clear(Output) cannot call back bytes the connection
// has taken: it discards nothing and says so with false; RFC 2217 asks the server to purge.
class CORVANET_CORE_EXPORT RemoteSerialPort : public QIODevice {
    Q_OBJECT
public:
    explicit RemoteSerialPort(QObject* parent = nullptr);
    explicit RemoteSerialPort(const QString& name, QObject* parent = nullptr);
    ~RemoteSerialPort() override;

    void setPortName(const QString& name);
    QString portName() const;
    // TLS files (CA, client certificate and key) for tarlinks:// ports; see TransportOptions.
    void setTransport(const TransportOptions& transport);
    void setOpenTimeout(int msecs);
    int openTimeout() const;

    bool open(OpenMode mode) override;
    void close() override;

    bool setBaudRate(qint32 baudRate, QSerialPort::Directions directions = QSerialPort::AllDirections);
    qint32 baudRate(QSerialPort::Directions directions = QSerialPort::AllDirections) const;
    bool setDataBits(QSerialPort::DataBits dataBits);
    QSerialPort::DataBits dataBits() const;
    bool setParity(QSerialPort::Parity parity);
    QSerialPort::Parity parity() const;
    bool setStopBits(QSerialPort::StopBits stopBits);
    QSerialPort::StopBits stopBits() const;
    bool setFlowControl(QSerialPort::FlowControl flowControl);
    QSerialPort::FlowControl flowControl() const;

    bool setDataTerminalReady(bool set);
    bool isDataTerminalReady();
    bool setRequestToSend(bool set);
    bool isRequestToSend();
    QSerialPort::PinoutSignals pinoutSignals();

    bool flush();
    bool clear(QSerialPort::Directions directions = QSerialPort::AllDirections);
    bool setBreakEnabled(bool set = true);
    bool isBreakEnabled() const;

    QSerialPort::SerialPortError error() const;
    void clearError();

    bool isSequential() const override;
    qint64 bytesAvailable() const override;
    qint64 bytesToWrite() const override;
    bool waitForReadyRead(int msecs = 30000) override;
    bool waitForBytesWritten(int msecs = 30000) override;

signals:
    void errorOccurred(QSerialPort::SerialPortError error);
    void baudRateChanged(qint32 baudRate, QSerialPort::Directions directions);
    void dataBitsChanged(QSerialPort::DataBits dataBits);
    void parityChanged(QSerialPort::Parity parity);
    void stopBitsChanged(QSerialPort::StopBits stopBits);
    void flowControlChanged(QSerialPort::FlowControl flowControl);
    void dataTerminalReadyChanged(bool set);
    void requestToSendChanged(bool set);

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    friend class RemoteConnection;
    struct State;
    void setError(QSerialPort::SerialPortError error, const QString& text);
    bool openRfc2217(const QString& host, quint16 port, OpenMode mode);
    // Runs the event loop until `signal`, an error or msecs passed; TimeoutError when nothing came.
    template <typename Signal>
    bool waitFor(Signal signal, int msecs, const QString& timedOut);
    bool sendSettings(); // the settings to the server while open
    // From the connection.
    void received(const QByteArray& data);
    void linesReported(bool cd, bool cts, bool dsr, bool ri);
    void written(qint64 bytes);
    void lost(const QString& why);
    void settingsRefused(const QString& why);
    void settingsChangedByOther(const QString& settings);

    std::unique_ptr<State> d;
};

} // namespace corvanet
