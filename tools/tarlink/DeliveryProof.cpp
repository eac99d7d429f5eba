#include "DeliveryProof.h"

namespace corvanet {

DeliveryProof::DeliveryProof(int ports, std::function<void()> askForProof, QObject* parent)
    : QObject(parent)
    , m_askForProof(std::move(askForProof))
    , m_sent(size_t(ports))
    , m_proven(size_t(ports))
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (m_probeAwaited || m_sent == (m_awaited.empty() ? m_proven : m_awaited.back()))
            return;
        m_probeAwaited = true;
        m_sinceProbe.start();
        m_askForProof(); // calls asked()
    });
}

void DeliveryProof::restart()
{
    m_timer.stop();
    m_awaited.clear();
    m_probeAwaited = false;
    m_proven = m_sent;
}

void DeliveryProof::sent(int port, qsizetype bytes)
{
    m_sent[size_t(port)] += quint64(bytes);
    askIfNeeded();
}

void DeliveryProof::asked()
{
    m_awaited.push_back(m_sent);
}

void DeliveryProof::answered()
{
    if (m_awaited.empty())
        return; // an answer to nothing we asked: it proves nothing
    m_proven = std::move(m_awaited.front());
    m_awaited.pop_front();
    if (m_awaited.empty())
        m_probeAwaited = false;
    askIfNeeded();
}

quint64 DeliveryProof::inFlight(int port) const
{
    return m_sent[size_t(port)] - m_proven[size_t(port)];
}

void DeliveryProof::askIfNeeded()
{
    if (m_probeAwaited || m_timer.isActive())
        return;
    // Right after this pass of the event loop (the writes of one pass share a probe), or once
    // kIntervalMs have passed since the last probe.
    const qint64 since = m_sinceProbe.isValid() ? m_sinceProbe.elapsed() : kIntervalMs;
    m_timer.start(int(qMax<qint64>(0, kIntervalMs - since)));
}

} // namespace corvanet
