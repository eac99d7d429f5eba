#pragma once

#include "platform/SerialPortBase.h"
#include "platform/TtyWriteQueue.h"

#include <QSerialPort>
#include <QTimer>

#include <optional>

namespace corvanet {

// A serial component on a real tty (/dev/ttyS*, /dev/ttyUSB*, a pseudo-terminal), found
// through ComPortMap and driven by QSerialPort.
//
// - Opening takes the device exclusively (lock file plus TIOCEXCL, as QSerialPort does), so a
//   device held by another component or program is refused as busy.
// - Linux has no 4 data bits: such settings are refused even while closed. It has no 1.5 stop
//   bits either: they run as its two-stop-bit setting.
//   A speed the driver refuses is refused when it is applied (at open, or at once while open).
//   A pseudo-terminal always carries plain 8-bit bytes; data bits and parity it does not take
//   are let pass there (speed and stop bits it keeps).
// - DTR and RTS are driven when the device has modem control lines; on one without (a pty) the
//   request is kept and logged at debug level, it does not fail.
// - Received bytes raise onComm with EvReceive. The modem status word is polled every 20 ms
//   while open and each changed line raises EvCTS, EvDSR, EvCD or EvRing; the ring indicator
//   raises EvRing on every change, rising and falling. A device without modem status (a pty) is
//   not polled, and a closed port costs nothing.
// - Nothing received is dropped: the read buffer holds at least 64 KiB (at most 256 KiB)
//   whatever InBufferSize says; when it is full the port stops reading and the kernel keeps the
//   rest. Everything given to output() is transmitted, whatever OutBufferSize says: what the
//   device takes at once is written within the call, the rest is queued and written as the
//   device takes more (TtyWriteQueue, not QSerialPort's own buffer); outBufferCount() tells how
//   much still waits, and outputTaken() when it went down.
// - If the device vanishes while open (a USB adapter pulled out, a tty hung up), the port
//   closes itself; portOpen() then reads false.
class DeviceSerialPort : public SerialPortBase {
    Q_OBJECT
public:
    explicit DeviceSerialPort(QObject* parent = nullptr);
    ~DeviceSerialPort() override;

    // Interval of the modem-line poll while open.
    static constexpr int kModemPollMs = 20;
    // Least read buffer, so that a small InBufferSize never throttles a fast line.
    static constexpr int kMinReadBuffer = 64 * 1024;
    // Most read buffer, whatever InBufferSize a client asks for: past it the kernel keeps the
    // bytes, so a port costs a bounded amount of memory.
    static constexpr int kMaxReadBuffer = 256 * 1024;

    void setBreak(bool on) override;
    bool breakOn() const override;
    void purge(bool received, bool transmit) override;

protected:
    void checkSupported(const SerialSettings& settings) const override;
    bool couldOpen() const override;
    void openDevice() override;
    void closeDevice() override;
    void applySettings(const SerialSettings& settings) override;
    void applyHandshaking(int mode) override;
    void applyInBufferSize(int bytes) override;
    void applyDtr(bool on) override;
    void applyRts(bool on) override;
    void writeBytes(const QByteArray& data) override;
    qint64 bytesWaiting() const override;
    qint64 bytesToTransmit() const override;
    QByteArray readBytes(int maxBytes) override;
    qint32 readModemStatus() const override;

    // Reads the modem lines as a status word; nullopt when the device cannot tell (a pty).
    // Virtual so that tests can script the lines of a device that has them.
    virtual std::optional<qint32> pollModemLines() const;

private:
    // Sets handshaking 0 to 3 on the open device; returns the reason of a refusal, else empty.
    QString setFlowControl(int mode);
    // Applies all four line settings; on a refusal puts back `previous` and throws.
    void applyLineSettings(const SerialSettings& wanted, const SerialSettings& previous);
    // Sets one modem control line. A device without the ioctl (a pty) only logs; other failures
    // throw when `throwOnFailure`.
    void driveLine(const char* name, bool on, bool (QSerialPort::*setter)(bool), bool throwOnFailure);
    void onModemPoll();
    void onReadyRead();
    void onError(QSerialPort::SerialPortError error);
    // The device vanished under the open port: closes it and tells why.
    void loseDevice(const QString& reason);
    // True when the open tty reports a hang-up or error condition.
    bool deviceHungUp() const;
    // On a pseudo-terminal, which always carries plain 8-bit bytes, a refused data-bit or parity
    // setting is let pass (true); elsewhere it stays a refusal (false).
    bool framingIgnored();
    // Brings this port's share of the process-wide transmit hold (CommHandleRegistry) up to
    // date after the bytes its device has not taken changed.
    void countHold();

    mutable QSerialPort m_serial; // mutable: reading the modem lines records errors in it
    // Transmit bytes go here, never through m_serial's write(): one owner of the descriptor's
    // writability, so a write never finds the device filled behind its back.
    TtyWriteQueue m_transmit;
    QTimer m_modemPoll;
    qint32 m_lastModemStatus = 0;
    qint64 m_holdCounted = 0; // this port's share of the process-wide hold

    bool m_isPseudoTerminal = false;
};

} // namespace corvanet
