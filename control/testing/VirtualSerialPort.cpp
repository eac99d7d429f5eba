/*
 * Implements the SerialPortBase device hooks over the VirtualSerialDevice registered for the
 * port's COM number. openDevice links port and device both ways and copies the port's settings and
 * lines onto the device. Later apply hooks and writes land on the device, where tests read them.
 * Bytes and events from the device go through post, which queues them on the event loop tagged
 * with the open count m_session, so a closed or reopened port drops stale ones.
 */
#include "testing/VirtualSerialPort.h"

#include "corvanet/PlatformError.h"
#include "testing/VirtualSerialDevice.h"

#include <QMetaObject>

#include <utility>

namespace corvanet {

VirtualSerialPort::~VirtualSerialPort()
{
    setPortOpen(false);
}

bool VirtualSerialPort::couldOpen() const
{
    const VirtualSerialDevice* device = VirtualSerialDevice::find(commPort());
    return device && !device->m_port;
}

void VirtualSerialPort::openDevice()
{
    VirtualSerialDevice* device = VirtualSerialDevice::find(commPort());
    if (!device)
        throw PlatformError(QStringLiteral("%1 (virtual) does not exist").arg(portLabel()).toStdString());
    // Both checks throw before anything changes, so a refused open leaves the device untouched.
    if (device->m_port)
        throw PlatformError(QStringLiteral("%1 (virtual) is busy").arg(portLabel()).toStdString());
    m_device = device;
    m_device->m_port = this;
    m_device->m_settings = settings();
    m_device->m_handshaking = handshaking();
    m_device->m_dtr = dtrEnable();
    m_device->m_rts = rtsEnable();
    // Bumping the session discards deliveries still queued from an earlier open.
    m_received.clear();
    ++m_session;
}

void VirtualSerialPort::closeDevice()
{
    m_device->m_dtr = false;
    m_device->m_rts = false;
    m_device->m_port = nullptr;
    m_device = nullptr;
    m_received.clear();
}

void VirtualSerialPort::applySettings(const SerialSettings& settings)
{
    m_device->m_settings = settings.toString();
}

void VirtualSerialPort::applyHandshaking(int mode)
{
    m_device->m_handshaking = mode;
}

void VirtualSerialPort::applyDtr(bool on)
{
    m_device->m_dtr = on;
}

void VirtualSerialPort::applyRts(bool on)
{
    m_device->m_rts = on;
}

void VirtualSerialPort::writeBytes(const QByteArray& data)
{
    m_device->m_transmitted.append(data);
}

QByteArray VirtualSerialPort::readBytes(int maxBytes)
{
    // 0, or a request at least as large as the buffer, takes everything; e.g. with 10 bytes
    // waiting, maxBytes 4 returns 4 and leaves 6.
    if (maxBytes == 0 || maxBytes >= m_received.size())
        return std::exchange(m_received, QByteArray());
    QByteArray taken = m_received.left(maxBytes);
    m_received.remove(0, maxBytes);
    return taken;
}

qint32 VirtualSerialPort::readModemStatus() const
{
    return m_device->modemStatus();
}

void VirtualSerialPort::deliverBytes(const QByteArray& data)
{
    post([this, data] {
        m_received.append(data);
        raiseComm(EvReceive);
    });
}

void VirtualSerialPort::deliverEvent(CommEventCode event)
{
    post([this, event] { raiseComm(event); });
}

void VirtualSerialPort::post(std::function<void()> step)
{
    const quint64 session = m_session;
    QMetaObject::invokeMethod(
        this,
        [this, session, step = std::move(step)] {
            if (portOpen() && m_session == session)
                step();
        },
        Qt::QueuedConnection);
}

void VirtualSerialPort::deviceGone()
{
    // The link is cut here rather than through closeDevice, and the base is told through
    // markClosed with the reason that deviceLost then carries.
    m_device->m_port = nullptr;
    m_device = nullptr;
    m_received.clear();
    const QString reason = QStringLiteral("unplugged");
    markClosed(reason);
    emit deviceLost(reason);
}

} // namespace corvanet
