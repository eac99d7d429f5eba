#pragma once

#include <QByteArray>
#include <QString>

namespace corvanet {

class VirtualSerialPort;

// The far end of an in-memory serial line, standing in for the device on COM port n in tests.
// While it exists, a VirtualSerialPort opening COMn attaches to it; without it the port is
// missing, and while one port is attached a second is refused as busy.
//
// The device side acts like hardware: a line change or bytes sent reach the attached port
// through the event loop (queued), raising onComm there; the port's modem status follows the
// lines at once. Changes while no port is attached set the lines, and bytes sent then are lost,
// as on a cable with nobody listening. Every change of a modem line raises its event, the ring
// indicator included (rising and falling).
//
// Used on the thread of the ports it serves.
class VirtualSerialDevice {
public:
    // Registers the device as COM port `comPort`; throws PlatformError when one is there already.
    explicit VirtualSerialDevice(int comPort);
    // Unregisters; an attached port closes as if its device were unplugged.
    ~VirtualSerialDevice();
    VirtualSerialDevice(const VirtualSerialDevice&) = delete;
    VirtualSerialDevice& operator=(const VirtualSerialDevice&) = delete;

    int comPort() const { return m_comPort; }

    // Modem lines driven by the device.
    void setCts(bool on);
    void setDsr(bool on);
    void setCd(bool on);
    void setRing(bool on);
    // The modem status word (SerialPort::ModemBits) of the lines above.
    qint32 modemStatus() const { return m_lines; }

    // Bytes the device sends; they arrive in the attached port's receive buffer.
    void sendToPort(const QByteArray& data);
    // Removes and returns everything the port has transmitted so far.
    QByteArray takeTransmitted();

    // Lines and settings as the port last drove or applied them (DTR and RTS drop when the port
    // closes; settings and handshaking keep their last value).
    bool dtr() const { return m_dtr; }
    bool rts() const { return m_rts; }
    QString settings() const { return m_settings; }
    int handshaking() const { return m_handshaking; }
    bool isAttached() const { return m_port != nullptr; }

    // The device registered as COM port `comPort`, or nullptr.
    static VirtualSerialDevice* find(int comPort);

private:
    friend class VirtualSerialPort;

    void setLine(qint32 bit, bool on, int event);

    int m_comPort;
    qint32 m_lines = 0;
    VirtualSerialPort* m_port = nullptr;
    QByteArray m_transmitted;
    bool m_dtr = false;
    bool m_rts = false;
    QString m_settings;
    int m_handshaking = 0;
};

} // namespace corvanet
