/*
 * Keeps the scripted socket's two buffers: arrive() appends to the unread bytes and signals their
 * total size, getData() and takeSent() hand over and empty their buffers, and close() drops unread
 * bytes and bumps the generation.
 */
#include "ScriptedSocket.h"

#include "platform/PlatformError.h"

#include <utility>

namespace fuzzing {

void ScriptedSocket::refuse()
{
    throw corvanet::PlatformError("a scripted socket cannot do that");
}

void ScriptedSocket::arrive(const QByteArray& bytes)
{
    if (m_state != Connected || bytes.isEmpty())
        return;
    m_received.append(bytes);
    // The size is of all unread bytes, since earlier arrivals stay until getData() takes them.
    emit dataArrival(m_received.size());
}

QByteArray ScriptedSocket::takeSent()
{
    return std::exchange(m_sent, QByteArray());
}

void ScriptedSocket::close()
{
    m_state = Closed;
    m_received.clear();
    ++m_generation; // whatever came on the closed connection is not carried out any more
}

void ScriptedSocket::sendData(const QByteArray& data)
{
    if (m_state != Connected)
        throw corvanet::PlatformError("not connected");
    m_sent.append(data);
}

QByteArray ScriptedSocket::getData()
{
    return std::exchange(m_received, QByteArray());
}

} // namespace fuzzing
