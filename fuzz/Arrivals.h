#pragma once

// Turns one fuzz input into a byte stream cut into arrivals, so that the fuzzer controls both
// the bytes and where the network cuts them.
//
// Input: two bytes that seed the cuts, then the stream. From the seed a small generator draws,
// per arrival, its length (the scale, from single bytes to the whole rest, is drawn too).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fuzzing {

struct Arrival {
    std::string_view bytes;
};

inline std::vector<Arrival> CutIntoArrivals(const uint8_t* data, size_t size)
{
    std::vector<Arrival> arrivals;
    if (size < 2)
        return arrivals;
    uint32_t state = (uint32_t(data[0]) << 8 | data[1]) * 2654435761u + 1;
    const auto draw = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
    static constexpr size_t kScales[] = {1, 4, 16, 64, 1024, 65536, SIZE_MAX};
    while (!rest.empty()) {
        const uint32_t r = draw();
        const size_t scale = kScales[r % std::size(kScales)];
        const size_t length = scale == SIZE_MAX ? rest.size() : 1 + (draw() % scale);
        Arrival arrival {rest.substr(0, length)};
        arrivals.push_back(arrival);
        rest.remove_prefix(arrival.bytes.size());
    }
    return arrivals;
}

} // namespace fuzzing
