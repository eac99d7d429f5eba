#pragma once

#include "platform/SerialPort.h"
#include "platform/SerialSettings.h"
#include "platform/PortRecorder.h"

namespace corvanet {

// What every serial component shares: the stored members, their checks and the open/closed
// rules of SerialPort. A concrete port supplies the device steps below; the base calls them
// only in the state stated and stores a new value only after the device took it, so a refusal
// leaves the component unchanged.
//
// New ports start as COM1, "9600,N,8,1", no handshaking, 1024 bytes in, 512 bytes out,
// InputLen 0, DTR on (as a Linux tty raises it on open), RTS off.
class SerialPortBase : public SerialPort {
    Q_OBJECT
public:
    using SerialPort::SerialPort;
    ~SerialPortBase() override;

    void setCommPort(int number) override;
    int commPort() const override { return m_commPort; }
    void setSettings(const QString& settings) override;
    QString settings() const override { return m_settings.toString(); }
    void setHandshaking(int mode) override;
    int handshaking() const override { return SerialSettings::handshakingOf(m_settings.flow()); }
    void setInBufferSize(int bytes) override;
    int inBufferSize() const override { return m_inBufferSize; }
    void setOutBufferSize(int bytes) override;
    int outBufferSize() const override { return m_outBufferSize; }
    void setInputLen(int characters) override;
    int inputLen() const override { return m_inputLen; }
    void setDTREnable(bool on) override;
    bool dtrEnable() const override { return m_dtr; }
    void setRTSEnable(bool on) override;
    bool rtsEnable() const override { return m_rts; }

    void setPortOpen(bool open) override;
    bool portOpen() const override { return m_open; }
    qint32 commID() const override;

    void output(const QByteArray& data) override;
    qint64 outBufferCount() const override { return m_open ? bytesToTransmit() : 0; }
    int inBufferCount() const override;
    QByteArray input() override;

    int commEvent() const override { return m_commEvent; }
    qint32 modemStatus() const override;

    // The parsed form of settings() with the flow control of handshaking().
    const SerialSettings& serialSettings() const { return m_settings; }

protected:
    // Throws PlatformError when this kind of port can never run `settings` (checked whether the
    // port is open or not). The default accepts everything.
    virtual void checkSupported(const SerialSettings& settings) const;

    // Opens the device of commPort() and applies every stored member; throws PlatformError and
    // leaves the device closed when it cannot.
    virtual void openDevice() = 0;
    // Closes the open device; never fails.
    virtual void closeDevice() = 0;

    // Called only while open; each throws PlatformError when the device refuses and then leaves
    // the device as it was.
    virtual void applySettings(const SerialSettings& settings) = 0;
    virtual void applyHandshaking(int mode) = 0;
    virtual void applyInBufferSize(int bytes);
    virtual void applyDtr(bool on) = 0;
    virtual void applyRts(bool on) = 0;
    virtual void writeBytes(const QByteArray& data) = 0;
    virtual qint64 bytesWaiting() const = 0;
    // Transmit bytes not yet taken by the device. The default: the device takes all at once.
    virtual qint64 bytesToTransmit() const { return 0; }
    // Removes up to `maxBytes` waiting bytes (all when 0).
    virtual QByteArray readBytes(int maxBytes) = 0;
    virtual qint32 readModemStatus() const = 0;

    // Sets commEvent() and raises onComm(). The handler may close or reconfigure the port.
    void raiseComm(CommEventCode event);
    // For a device that vanished under an open port: the port becomes closed (handle released)
    // without calling closeDevice(); the concrete port has already let go of its device.
    // `reason` is counted and traced as the port's last error.
    void markClosed(const QString& reason);
    // "COM3": for messages.
    QString portLabel() const;
    // Takes `settings` (flow included) as in force without applying them: the device already
    // runs them, set by another user of the same device.
    void adoptSettings(const SerialSettings& settings) { m_settings = settings; }

private:
    void requireOpen(const char* action) const;
    // Tells the trace of a change of this open port when it is served and a trace listens; the
    // text is made only then, so that with tracing off nothing is formatted.
    template <class MakeText>
    void traceChange(MakeText makeText) const
    {
        if (m_open && m_recorder && m_recorder->hearsChanges())
            m_recorder->change(m_commPort, makeText());
    }
    // Tells the trace the states of CTS, DSR, RI and CD after a line event.
    void traceLines() const;
    void forgetRecorder();

    int m_commPort = 1;
    SerialSettings m_settings;
    int m_inBufferSize = 1024;
    int m_outBufferSize = 512;
    int m_inputLen = 0;
    bool m_dtr = true;
    bool m_rts = false;
    bool m_open = false;
    qint32 m_handle = 0;
    int m_commEvent = 0;
};

} // namespace corvanet
