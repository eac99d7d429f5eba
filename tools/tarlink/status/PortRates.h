#pragma once

#include <QtGlobal>

#include <deque>
#include <map>
#include <optional>

namespace corvanet {

// Bytes a second through each COM port, for the status page and the JSON: from the byte counters
// seen now and at an earlier snapshot (the page reloads itself every few seconds, a scraper comes
// every few seconds more). The earlier snapshot is the newest one at least kSpanMs old, else the
// oldest one at least kShortestMs old, and never one older than kLongestMs (a figure over the
// last hour is not what the page means by a rate); until there is one, the rate is not known. Nothing runs
// between snapshots: an idle server does not wake up for this. Prometheus computes its own rates
// from the counters.
class PortRates {
public:
    static constexpr qint64 kShortestMs = 1000;
    static constexpr qint64 kSpanMs = 10000;
    static constexpr qint64 kLongestMs = 60000;

    struct Rate {
        double toDevice = 0;   // bytes a second
        double fromDevice = 0;
    };

    // Notes the counters of COM `com` at `nowMs` (a steady clock's milliseconds) and returns its
    // rate since the earlier snapshot, when there is one.
    std::optional<Rate> update(int com, qint64 nowMs, quint64 toDevice, quint64 fromDevice);

private:
    struct Sample {
        qint64 ms = 0;
        quint64 toDevice = 0;
        quint64 fromDevice = 0;
    };
    // Oldest first; at most one sample a kShortestMs / 4, none older than the one a rate is
    // taken from.
    std::map<int, std::deque<Sample>> m_samples;
};

} // namespace corvanet
