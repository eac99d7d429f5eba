/*
 * Keeps a process-wide registry from COM number to the live device, which VirtualSerialPort reads
 * through find to attach. Each modem-line setter changes one bit of m_lines and tells an attached
 * port only when the bit really changed. Bytes go to the port only while one is attached.
 */
#include "testing/VirtualSerialDevice.h"

#include "corvanet/PlatformError.h"
#include "testing/VirtualSerialPort.h"

#include <QHash>

#include <utility>

namespace corvanet {

namespace {

QHash<int, VirtualSerialDevice*>& devices()
{
    static QHash<int, VirtualSerialDevice*> instance;
    return instance;
}

} // namespace

VirtualSerialDevice::VirtualSerialDevice(int comPort) : m_comPort(comPort)
{
    // A duplicate throws before the insert, so the first device keeps its registration.
    if (devices().contains(comPort))
        throw PlatformError(QStringLiteral("a virtual device for COM%1 exists already").arg(comPort).toStdString());
    devices().insert(comPort, this);
}

VirtualSerialDevice::~VirtualSerialDevice()
{
    // The port is told first, while it is still linked; deviceGone clears the link.
    if (m_port)
        m_port->deviceGone();
    devices().remove(m_comPort);
}

void VirtualSerialDevice::setCts(bool on)
{
    setLine(SerialPort::MsCTS, on, SerialPort::EvCTS);
}

void VirtualSerialDevice::setDsr(bool on)
{
    setLine(SerialPort::MsDSR, on, SerialPort::EvDSR);
}

void VirtualSerialDevice::setCd(bool on)
{
    setLine(SerialPort::MsCD, on, SerialPort::EvCD);
}

void VirtualSerialDevice::setRing(bool on)
{
    setLine(SerialPort::MsRing, on, SerialPort::EvRing);
}

void VirtualSerialDevice::setLine(qint32 bit, bool on, int event)
{
    const qint32 lines = on ? (m_lines | bit) : (m_lines & ~bit);
    // E.g. setCts(true) with CTS already set leaves m_lines equal, so no event is queued.
    if (lines == m_lines)
        return;
    m_lines = lines;
    if (m_port)
        m_port->deliverEvent(SerialPort::CommEventCode(event));
}

void VirtualSerialDevice::sendToPort(const QByteArray& data)
{
    if (m_port && !data.isEmpty())
        m_port->deliverBytes(data);
}

QByteArray VirtualSerialDevice::takeTransmitted()
{
    // Leaves the buffer empty, so each transmitted byte is returned once.
    return std::exchange(m_transmitted, QByteArray());
}

VirtualSerialDevice* VirtualSerialDevice::find(int comPort)
{
    return devices().value(comPort, nullptr);
}

} // namespace corvanet
