/*
 * Implements a served port's device operations by forwarding them to the device held by its
 * DeviceShare, which it joins on open and leaves on close or destruction. On a shared COM, reads
 * come from m_received, a per-client buffer the share fills through keepReceived. Settings and
 * handshaking changes are adopted locally and reported to the share through settingsChanged. The
 * share drives this port through loseDevice, dropFromShare and adoptSharedSettings.
 */
#include "serving/ServedPort.h"

#include "serving/DeviceShare.h"
#include "serving/FlowLimits.h"
#include "corvanet/PlatformError.h"

#include <utility>

namespace corvanet {

ServedPort::ServedPort() = default;

ServedPort::~ServedPort()
{
    // m_share is a QPointer, so it is already null if the share was destroyed first; otherwise
    // this port leaves it as a member.
    if (m_share)
        m_share->leave(*this);
}

SerialPort& ServedPort::device() const
{
    // Precondition: the port is open, with m_share set.
    return m_share->device();
}

bool ServedPort::isSharing() const
{
    return m_share && m_share->shared();
}

bool ServedPort::couldOpen() const
{
    if (portOpen())
        return true;
    // Judged by the device's own kind, without opening it.
    const std::unique_ptr<SerialPort> probe = SerialPortFactory::create();
    probe->setCommPort(commPort());
    return probe->couldOpen();
}

void ServedPort::setBreak(bool on)
{
    if (!m_share)
        throw PlatformError(QStringLiteral("%1 is closed: cannot send a break").arg(portLabel()).toStdString());
    device().setBreak(on);
}

bool ServedPort::breakOn() const
{
    return m_share && device().breakOn();
}

void ServedPort::purge(bool received, bool transmit)
{
    if (!m_share) {
        // Closed: the base class handles the purge itself.
        SerialPortBase::purge(received, transmit);
        return;
    }
    if (isSharing()) {
        // The others' bytes are theirs: only this client's copy goes, and its transmit bytes
        // cannot be told from theirs.
        if (transmit)
            device().purge(false, true);
        if (received)
            m_received.clear();
        return;
    }
    // Own COM: the device's buffers are purged directly.
    device().purge(received, transmit);
}

void ServedPort::openDevice()
{
    // Without this, bytes left from an earlier share would be read first after reopening.
    m_received.clear();
    m_share = &DeviceShare::join(*this);
}

void ServedPort::closeDevice()
{
    if (DeviceShare* share = m_share.data()) {
        // Cleared before leave, so during leave this port already reports no share (isSharing
        // false, bytesToTransmit 0).
        m_share = nullptr;
        share->leave(*this);
    }
    m_received.clear();
}

void ServedPort::applySettings(const SerialSettings& settings)
{
    device().setSettings(settings.toString());
    if (isSharing()) {
        // On a shared COM the new settings become this port's own record too, and the share is
        // told of the change.
        adoptSettings(settings);
        m_share->settingsChanged(*this);
    }
}

void ServedPort::applyHandshaking(int mode)
{
    device().setHandshaking(mode);
    if (isSharing()) {
        SerialSettings settings = serialSettings();
        // Only the flow of the current settings is replaced by the mode's flow; the other settings
        // stay.
        settings.setFlow(*SerialSettings::flowOfHandshaking(mode));
        adoptSettings(settings);
        m_share->settingsChanged(*this);
    }
}

void ServedPort::applyInBufferSize(int bytes)
{
    // A shared device's input buffer serves every client, so one client's size is not applied to
    // it.
    if (!isSharing())
        device().setInBufferSize(bytes);
}

void ServedPort::applyDtr(bool on)
{
    device().setDTREnable(on);
}

void ServedPort::applyRts(bool on)
{
    device().setRTSEnable(on);
}

void ServedPort::writeBytes(const QByteArray& data)
{
    device().output(data);
}

qint64 ServedPort::bytesWaiting() const
{
    return isSharing() ? m_received.size() : device().inBufferCount();
}

qint64 ServedPort::bytesToTransmit() const
{
    return m_share ? device().outBufferCount() : 0;
}

QByteArray ServedPort::readBytes(int maxBytes)
{
    if (isSharing()) {
        // maxBytes of 0 or less, or at least the buffered size, takes everything; e.g. with 10
        // bytes buffered, maxBytes 4 returns the first 4 and leaves 6.
        if (maxBytes <= 0 || maxBytes >= m_received.size())
            return std::exchange(m_received, QByteArray());
        QByteArray head = m_received.left(maxBytes);
        m_received.remove(0, maxBytes);
        return head;
    }
    SerialPort& source = device();
    // Unshared: the device's read length is set to maxBytes before input reads from it.
    source.setInputLen(maxBytes);
    return source.input();
}

qint32 ServedPort::readModemStatus() const
{
    return device().modemStatus();
}

bool ServedPort::keepReceived(const QByteArray& data)
{
    // The whole chunk is refused rather than a part of it; a chunk that exactly reaches the limit
    // is kept.
    if (m_received.size() + data.size() > FlowLimits::kSharedReaderLimit)
        return false;
    m_received.append(data);
    return true;
}

void ServedPort::loseDevice(const QString& reason)
{
    // Unlike closeDevice, this does not call leave: the share is only forgotten, and the port is
    // marked closed with the reason before the signal.
    m_share = nullptr;
    m_received.clear();
    markClosed(reason);
    emit deviceLost(reason);
}

void ServedPort::dropFromShare(const QString& reason)
{
    setPortOpen(false); // leaves the share
    emit droppedFromShare(reason);
}

void ServedPort::adoptSharedSettings(const SerialSettings& settings)
{
    adoptSettings(settings);
    // The settings are adopted first, then the client is told of them as text.
    emit settingsChangedByOther(settings.toString());
}

} // namespace corvanet
