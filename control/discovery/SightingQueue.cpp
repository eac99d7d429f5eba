/*
 * Tracks which sightings hold a resolve slot, which wait in line, and how many were dropped. Each
 * waiting sighting sits in two maps kept in step: key to turn, and turn to key. The first in line
 * is therefore the smallest turn, and a withdrawn sighting is found by its key.
 */
#include "SightingQueue.h"

namespace corvanet {

SightingQueue::Outcome SightingQueue::seen(const ServiceInstanceKey& key)
{
    if (m_resolving.count(key) || m_waiting.count(key))
        return Outcome::Known;
    if (resolvingCount() < kMaxResolving) {
        m_resolving.emplace(key, true);
        return Outcome::Resolve;
    }
    if (waitingCount() >= kMaxWaiting) {
        ++m_dropped;
        return Outcome::Dropped;
    }
    const quint64 turn = m_nextTurn++;
    m_waiting.emplace(key, turn);
    m_line.emplace(turn, key);
    return Outcome::Waiting;
}

std::optional<ServiceInstanceKey> SightingQueue::gone(const ServiceInstanceKey& key)
{
    if (const auto waiting = m_waiting.find(key); waiting != m_waiting.end()) {
        m_line.erase(waiting->second);
        m_waiting.erase(waiting);
        return std::nullopt;
    }
    // A key that neither waits nor resolves, such as a dropped one, frees nothing.
    if (!m_resolving.erase(key) || m_line.empty())
        return std::nullopt;
    const ServiceInstanceKey next = m_line.begin()->second;
    m_line.erase(m_line.begin());
    m_waiting.erase(next);
    m_resolving.emplace(next, true);
    return next;
}

void SightingQueue::clear()
{
    m_resolving.clear();
    m_waiting.clear();
    m_line.clear();
    // m_nextTurn is kept, so turns stay unique and rising after a clear.
    m_dropped = 0;
}

bool SightingQueue::takeCatchUp()
{
    if (m_dropped == 0 || !m_waiting.empty())
        return false;
    m_dropped = 0;
    return true;
}

} // namespace corvanet
