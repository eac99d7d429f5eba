/*
 * Keeps one open device per COM number in a process-wide table, and routes the device's events to
 * the ports using it. join() either opens a new device configured from the first member or adds a
 * member to an existing share. leave() and onDeviceLost() remove members, and the last one out
 * retires the share: it leaves the table and is deleted later. Every event loop re-checks, before
 * each member, that the share and that member still exist. A member's handler may close either
 * one.
 */
#include "serving/DeviceShare.h"

#include "corvanet/PlatformError.h"
#include "platform/Logging.h"
#include "platform/SerialPort.h"
#include "serving/FlowLimits.h"
#include "serving/ServedPort.h"

#include <QMap>

namespace corvanet {

namespace {

QMap<int, DeviceShare*>& shares()
{
    // Holds at most one share per number. A retired share is removed before it is deleted, so a
    // later join opens a fresh one.
    static QMap<int, DeviceShare*> table;
    return table;
}

QSet<int>& sharedNumbers()
{
    static QSet<int> numbers;
    return numbers;
}

// The device takes the member's settings and lines, then opens.
void configureLike(SerialPort& device, const ServedPort& port)
{
    device.setCommPort(port.commPort());
    device.setSettings(port.settings());
    device.setHandshaking(port.handshaking());
    device.setInBufferSize(port.inBufferSize());
    device.setOutBufferSize(port.outBufferSize());
    device.setDTREnable(port.dtrEnable());
    device.setRTSEnable(port.rtsEnable());
}

} // namespace

void DeviceShare::setSharedNumbers(const QSet<int>& numbers)
{
    sharedNumbers() = numbers;
}

bool DeviceShare::isShared(int number)
{
    return sharedNumbers().contains(number);
}

DeviceShare& DeviceShare::join(ServedPort& port)
{
    const int number = port.commPort();
    if (DeviceShare* share = shares().value(number)) {
        // An unshared COM admits exactly one port. A second join throws instead of adding a
        // member.
        if (!share->m_shared)
            throw PlatformError(QStringLiteral("COM%1 is in use").arg(number).toStdString());
        SerialPort& device = share->device();
        // Only the framing settings and the handshaking are compared. The joiner's buffer sizes
        // and its DTR/RTS lines are not applied to an open shared device.
        const bool changed = device.settings() != port.settings() || device.handshaking() != port.handshaking();
        if (changed) {
            device.setSettings(port.settings());
            device.setHandshaking(port.handshaking());
        }
        share->m_members.append(&port);
        // This runs after the joiner is appended. settingsChanged skips `by`, so only the earlier
        // members adopt the new settings.
        if (changed)
            share->settingsChanged(port);
        return *share;
    }
    std::unique_ptr<SerialPort> device = SerialPortFactory::create();
    configureLike(*device, port);
    // The shared device buffers up to kSharedReaderLimit (1 MiB), whatever a member asked for. One
    // read then serves every client.
    if (isShared(number))
        device->setInBufferSize(int(FlowLimits::kSharedReaderLimit)); // read for all: no client's pace
    device->setInputLen(0);
    // If opening throws, nothing has been registered yet, and the unique_ptr destroys the unopened
    // device.
    device->setPortOpen(true);
    // The shared flag is fixed here. A later setSharedNumbers does not change a share that is
    // already open.
    auto* share = new DeviceShare(number, std::move(device), isShared(number));
    share->m_members.append(&port);
    shares().insert(number, share);
    return *share;
}

DeviceShare::DeviceShare(int number, std::unique_ptr<SerialPort> device, bool shared)
    : m_number(number)
    , m_device(std::move(device))
    , m_shared(shared)
{
    connect(m_device.get(), &SerialPort::onComm, this, &DeviceShare::onComm);
    connect(m_device.get(), &SerialPort::outputTaken, this, &DeviceShare::onOutputTaken);
    connect(m_device.get(), &SerialPort::deviceLost, this, &DeviceShare::onDeviceLost);
}

DeviceShare::~DeviceShare()
{
    // Signals are disconnected before closing, so a close cannot call back into a share being
    // destroyed.
    m_device->disconnect(this);
    if (m_device->portOpen())
        m_device->setPortOpen(false);
}

void DeviceShare::leave(ServedPort& port)
{
    m_members.removeAll(QPointer<ServedPort>(&port));
    // Null pointers left by deleted members are purged too, so a share whose other members are
    // gone closes here.
    m_members.removeAll(QPointer<ServedPort>());
    if (m_members.isEmpty()) {
        m_device->setPortOpen(false);
        retire();
    }
}

void DeviceShare::settingsChanged(const ServedPort& by)
{
    for (const QPointer<ServedPort>& member : liveMembers()) {
        if (member && member != &by)
            member->adoptSharedSettings(static_cast<const SerialPortBase&>(by).serialSettings());
    }
}

void DeviceShare::retire()
{
    // The number may already belong to a newer share. For example, leave() after onDeviceLost
    // retires this share a second time, and that second call must not remove its successor.
    if (shares().value(m_number) == this)
        shares().remove(m_number);
    deleteLater();
}

QList<QPointer<ServedPort>> DeviceShare::liveMembers() const
{
    QList<QPointer<ServedPort>> live;
    for (const QPointer<ServedPort>& member : m_members) {
        if (member)
            live.append(member);
    }
    return live;
}

void DeviceShare::onComm()
{
    const auto event = SerialPort::CommEventCode(m_device->commEvent());
    // On an unshared COM the single member reads the device itself, so the receive event is simply
    // raised to it.
    if (event == SerialPort::EvReceive && m_shared) {
        fanOutReceived();
        return;
    }
    // A member's handler may close any member, or the device: each is checked before its turn.
    const QPointer<DeviceShare> alive(this);
    for (const QPointer<ServedPort>& member : liveMembers()) {
        if (!alive)
            return;
        if (member && m_members.contains(member))
            member->raiseFromDevice(event);
    }
}

void DeviceShare::fanOutReceived()
{
    if (m_device->inBufferCount() == 0)
        return;
    const QByteArray data = m_device->input();
    QList<QPointer<ServedPort>> told;
    for (const QPointer<ServedPort>& member : liveMembers()) {
        // A false return means the member is over kSharedReaderLimit behind. It is dropped with a
        // message naming 1048576 bytes, and it gets no receive event.
        if (member->keepReceived(data))
            told.append(member);
        else
            member->dropFromShare(QStringLiteral("this client read too slowly (%1 bytes behind)")
                                      .arg(FlowLimits::kSharedReaderLimit));
    }
    const QPointer<DeviceShare> alive(this);
    // Events are raised only after every member holds its copy. A handler that closes the share
    // therefore cannot stop other members from getting the data.
    for (const QPointer<ServedPort>& member : told) {
        if (!alive)
            return;
        if (member && m_members.contains(member))
            member->raiseFromDevice(SerialPort::EvReceive);
    }
}

void DeviceShare::onOutputTaken()
{
    const QPointer<DeviceShare> alive(this);
    for (const QPointer<ServedPort>& member : liveMembers()) {
        if (!alive)
            return;
        if (member && m_members.contains(member))
            emit member->outputTaken();
    }
}

void DeviceShare::onDeviceLost(const QString& reason)
{
    // The device closed itself; every member loses it, and a member's return (once the device
    // is back) opens a new share.
    const QList<QPointer<ServedPort>> members = liveMembers();
    // The share is emptied and retired before any member hears of the loss. A member that rejoins
    // inside loseDevice then gets a new share, and a later leave() here finds no one.
    m_members.clear();
    retire();
    for (const QPointer<ServedPort>& member : members) {
        if (member)
            member->loseDevice(reason);
    }
}

} // namespace corvanet
