#include "core/BackPressure.h"

#include "core/ControlCore.h"
#include "serving/ServerActivity.h"
#include "platform/SerialPort.h"
#include "platform/Socket.h"
#include "protocol/Catalogue.h"

#include <array>

namespace corvanet {

BackPressure::BackPressure(ControlCore& control)
    : m_control(control)
{
    connect(&control.tcpTarlink(), &Socket::bytesSent, this, &BackPressure::onBytesSent);
    // While the server holds the client's reading paused, the client is sent now and then a reply
    // every client drops: one that has gone answers it with a reset, so its ports are not held
    // for it behind the bytes it left unread.
    if (const std::optional<std::string> probe = protocol::EncodeMessage(protocol::IgnoredReply()))
        control.tcpTarlink().setPausedPeerProbe(QByteArray::fromStdString(*probe));
    for (int k = 0; k < protocol::kPortCount; ++k)
        connect(&control.mscTarlink(k), &SerialPort::outputTaken, this, &BackPressure::update);
}

bool BackPressure::sendQueueFull()
{
    const qint64 waiting = m_control.tcpTarlink().bytesToSend();
    // Hysteresis: once full, the queue counts as full until it drained to half.
    const bool full = waiting >= (m_sendWasFull ? kSendLimit / 2 : kSendLimit);
    if (full && !m_sendWasFull)
        ++ServerActivity::networkPauses();
    m_sendWasFull = full;
    return m_sendWasFull;
}

bool BackPressure::portPaused(int port) const
{
    const auto index = protocol::PortIndex::from(port);
    return index && m_portPaused[index->slot()];
}

void BackPressure::update()
{
    // One look at each port's hold serves both its pause and the socket's.
    const bool server = m_control.role() == ControlCore::Role::Server;
    std::array<int, protocol::kPortCount> changed;
    size_t changes = 0;
    bool portAtLimit = false;
    qint64 heldInAll = 0;
    for (int k = 0; k < protocol::kPortCount; ++k) {
        const qint64 held = m_control.mscTarlink(k).outBufferCount();
        portAtLimit = portAtLimit || held >= kPortLimit;
        heldInAll += held;
        bool& paused = m_portPaused[size_t(k)];
        const bool now = server && held >= (paused ? kPortResumeMark : kPortPauseMark);
        if (now != paused) {
            paused = now;
            changed[changes++] = k;
            if (now)
                ++ServerActivity::com(m_control.mscTarlink(k).commPort()).pauses;
        }
    }
    Socket& socket = m_control.tcpTarlink();
    // This client's own ports alone: what others hold never stops it (and nothing would wake it
    // when they drain).
    const bool pause = server && (portAtLimit || heldInAll >= kHoldLimit || socket.bytesToSend() >= kReplyLimit);
    if (pause != socket.readingPaused())
        socket.setReadingPaused(pause);
    // Told last: a receiver may send, and a failed send runs the event loop.
    for (size_t i = 0; i < changes; ++i)
        emit portPauseChanged(changed[i], m_portPaused[size_t(changed[i])]);
}

void BackPressure::onBytesSent()
{
    const bool wasFull = m_sendWasFull;
    if (wasFull && !sendQueueFull())
        emit sendQueueDrained();
    update();
}

} // namespace corvanet
