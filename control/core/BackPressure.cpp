#include "core/BackPressure.h"

#include "core/ControlCore.h"
#include "platform/SerialPort.h"
#include "platform/Socket.h"

namespace corvanet {

BackPressure::BackPressure(ControlCore& control)
    : m_control(control)
{
    connect(&control.tcpTarlink(), &Socket::bytesSent, this, &BackPressure::onBytesSent);
    for (int k = 0; k < protocol::kPortCount; ++k)
        connect(&control.mscTarlink(k), &SerialPort::outputTaken, this, &BackPressure::update);
}

bool BackPressure::sendQueueFull()
{
    const qint64 waiting = m_control.tcpTarlink().bytesToSend();
    // Hysteresis: once full, the queue counts as full until it drained to half.
    m_sendWasFull = waiting >= (m_sendWasFull ? kSendLimit / 2 : kSendLimit);
    return m_sendWasFull;
}

bool BackPressure::portsFull() const
{
    for (int k = 0; k < protocol::kPortCount; ++k)
        if (m_control.mscTarlink(k).outBufferCount() >= kPortLimit)
            return true;
    return false;
}

void BackPressure::update()
{
    Socket& socket = m_control.tcpTarlink();
    const bool pause = ControlCore::currentRole() == ControlCore::Role::Server
                       && (socket.bytesToSend() >= kReplyLimit || portsFull());
    if (pause == socket.readingPaused())
        return;
    socket.setReadingPaused(pause);
}

void BackPressure::onBytesSent()
{
    const bool wasFull = m_sendWasFull;
    if (wasFull && !sendQueueFull())
        emit sendQueueDrained();
    update();
}

} // namespace corvanet
