#pragma once

#include "platform/SerialPortBase.h"

#include <functional>

namespace corvanet {

class VirtualSerialDevice;

// A serial component without hardware, for tests: opening COMn attaches it to the
// VirtualSerialDevice registered for n. It keeps every rule of a device port (refusals while
// closed, a missing or busy port, InputLen, the CommID handle) but accepts every setting that
// parses, 4 data bits and 1.5 stop bits included. The receive buffer is unbounded.
class VirtualSerialPort : public SerialPortBase {
    Q_OBJECT
public:
    using SerialPortBase::SerialPortBase;
    ~VirtualSerialPort() override;

protected:
    bool couldOpen() const override;
    void openDevice() override;
    void closeDevice() override;
    void applySettings(const SerialSettings& settings) override;
    void applyHandshaking(int mode) override;
    void applyDtr(bool on) override;
    void applyRts(bool on) override;
    void writeBytes(const QByteArray& data) override;
    qint64 bytesWaiting() const override { return m_received.size(); }
    QByteArray readBytes(int maxBytes) override;
    qint32 readModemStatus() const override;

private:
    friend class VirtualSerialDevice;

    // Device side: queue bytes or a line event for this open session of the port. Anything
    // still queued when the port closes is dropped.
    void deliverBytes(const QByteArray& data);
    void deliverEvent(CommEventCode event);
    // The device is being destroyed: the port closes without touching it.
    void deviceGone();

    void post(std::function<void()> step);

    VirtualSerialDevice* m_device = nullptr;
    QByteArray m_received;
    quint64 m_session = 0; // counts opens, so a delivery queued for an earlier one is dropped
};

} // namespace corvanet
