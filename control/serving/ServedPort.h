#pragma once

#include "platform/SerialPortBase.h"

#include <QByteArray>
#include <QPointer>

namespace corvanet {

class DeviceShare;

// A serial component as one client of a serving process sees its port. It holds no device of
// its own until it opens: then it joins its COM number's DeviceShare, which opens the device
// for it, or, when the COM is shared and open already, lets it use the device the other
// clients use. Closed, it costs a few members, so a connection that opens nothing holds no
// device object.
//
// On a COM of its own it reads the device directly, so the device waits while its client is
// slow (the back-pressure of an unshared port). On a shared COM each client gets every byte the
// device sends in a buffer of its own; a client whose buffer passes
// FlowLimits::kSharedReaderLimit is dropped from the share (droppedFromShare), so that no
// client holds the device back for the others. Its transmits go to the device whole, in the
// order they come; a setting one client changes applies to the device and reaches the others
// through settingsChangedByOther.
class ServedPort : public SerialPortBase {
    Q_OBJECT
public:
    ServedPort();
    ~ServedPort() override;

    bool couldOpen() const override;
    void setBreak(bool on) override;
    bool breakOn() const override;
    void purge(bool received, bool transmit) override;

    // Whether it uses a shared COM's device now.
    bool isSharing() const;

signals:
    // It fell too far behind the shared device and was dropped: it is closed already.
    void droppedFromShare(const QString& reason);
    // Another client of the shared device changed the line's settings: they are this port's too.
    void settingsChangedByOther(const QString& settings);

protected:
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

private:
    friend class DeviceShare;
    // What the share does to its members.
    void raiseFromDevice(CommEventCode event) { raiseComm(event); }
    // A shared device's bytes for this client; false when they would put it past its bound.
    bool keepReceived(const QByteArray& data);
    void loseDevice(const QString& reason);
    void dropFromShare(const QString& reason);
    void adoptSharedSettings(const SerialSettings& settings);
    SerialPort& device() const;

    QPointer<DeviceShare> m_share;
    QByteArray m_received; // a shared device's bytes this client has not read yet
};

} // namespace corvanet
