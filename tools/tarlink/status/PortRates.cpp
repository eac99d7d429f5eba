#include "status/PortRates.h"

namespace corvanet {

std::optional<PortRates::Rate> PortRates::update(int com, qint64 nowMs, quint64 toDevice, quint64 fromDevice)
{
    std::deque<Sample>& samples = m_samples[com];
    while (!samples.empty() && nowMs - samples.front().ms > kLongestMs)
        samples.pop_front();
    // The base: the newest sample at least kSpanMs old, else the oldest one at least kShortestMs
    // old. Samples before the base are of no more use.
    auto base = samples.end();
    for (auto it = samples.begin(); it != samples.end() && nowMs - it->ms >= kShortestMs; ++it) {
        if (base == samples.end() || nowMs - it->ms >= kSpanMs)
            base = it;
    }
    std::optional<Rate> rate;
    if (base != samples.end()) {
        samples.erase(samples.begin(), base);
        const Sample& from = samples.front();
        const double seconds = double(nowMs - from.ms) / 1000.0;
        if (toDevice >= from.toDevice && fromDevice >= from.fromDevice)
            rate = Rate {double(toDevice - from.toDevice) / seconds, double(fromDevice - from.fromDevice) / seconds};
    }
    // Snapshots that come close together (several readers at once) add no sample each: the
    // number kept stays small whoever asks how often.
    if (samples.empty() || nowMs - samples.back().ms >= kShortestMs / 4)
        samples.push_back(Sample {nowMs, toDevice, fromDevice});
    return rate;
}

} // namespace corvanet
