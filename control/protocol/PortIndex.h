#pragma once

// The ports a control serves and the one way to name one of them.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace corvanet::protocol {

// Remote serial ports per control, numbered 0 to 15 on the wire and in the settings table.
inline constexpr int kPortCount = 16;

// A port number known to lie in 0..kPortCount-1. It is made from a number only through
// PortIndex::from, which says no (nullopt) to anything else, so a holder never checks again.
class PortIndex {
public:
    static constexpr std::optional<PortIndex> from(int64_t number)
    {
        if (number < 0 || number >= kPortCount)
            return std::nullopt;
        return PortIndex(int(number));
    }

    constexpr int value() const { return m_value; }
    // The index into an array of kPortCount elements.
    constexpr size_t slot() const { return size_t(m_value); }

    friend constexpr bool operator==(PortIndex, PortIndex) = default;

private:
    explicit constexpr PortIndex(int value) : m_value(value) {}
    int m_value;
};

} // namespace corvanet::protocol
