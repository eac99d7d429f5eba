#pragma once

#include "DiscoveredServerTable.h"

#include <QtGlobal>

#include <map>
#include <optional>

namespace corvanet {

// Which sightings of a browse are looked up now. Each look-up holds a resolver of the Avahi
// daemon, so at most kMaxResolving run at a time; a sighting past that waits, in the order seen,
// and takes the first slot that frees. The waiting line is bounded too (kMaxWaiting): a sighting
// past it is dropped and counted, and once the line is empty again the browse is asked to report
// every sighting afresh (takeCatchUp), so that nothing the network still advertises stays
// unseen for good, however large the flood was.
class SightingQueue {
public:
    static constexpr qsizetype kMaxResolving = DiscoveredServerTable::kMaxInstances;
    static constexpr qsizetype kMaxWaiting = 4096;

    enum class Outcome {
        Resolve, // look it up now: it holds a slot
        Waiting, // no slot: it waits for one
        Known,   // already looked up or waiting
        Dropped, // the waiting line is full
    };

    Outcome seen(const ServiceInstanceKey& key);
    // The sighting is gone (withdrawn, or its look-up could not be made): its slot or its place
    // in line is free. The sighting that takes the freed slot, to be looked up now.
    std::optional<ServiceInstanceKey> gone(const ServiceInstanceKey& key);
    // Forgets everything (the daemon went away).
    void clear();

    bool isResolving(const ServiceInstanceKey& key) const { return m_resolving.count(key) > 0; }
    qsizetype resolvingCount() const { return qsizetype(m_resolving.size()); }
    qsizetype waitingCount() const { return qsizetype(m_waiting.size()); }
    // Sightings dropped since the last catch-up.
    qsizetype droppedCount() const { return m_dropped; }
    // Something seen is not looked up: it waits, or it was dropped.
    bool isCut() const { return !m_waiting.empty() || m_dropped > 0; }
    // True (once) when sightings were dropped and the waiting line has emptied since: the caller
    // has the browse report every sighting again and offers each to seen().
    bool takeCatchUp();

private:
    std::map<ServiceInstanceKey, bool> m_resolving;       // the value is unused
    std::map<ServiceInstanceKey, quint64> m_waiting;      // -> its turn
    std::map<quint64, ServiceInstanceKey> m_line;         // turn -> sighting, first in line first
    quint64 m_nextTurn = 0;
    qsizetype m_dropped = 0;
};

} // namespace corvanet
