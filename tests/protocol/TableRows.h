#pragma once

// Rows of the test tables carry a readable name: it names the instantiated test and is what a
// failure prints instead of the row's bytes.

#include <concepts>
#include <ostream>
#include <string>

namespace corvanet::protocol {
namespace {

template <class Row>
concept NamedRow = requires(const Row& row) {
    { row.name } -> std::convertible_to<const char*>;
};

template <NamedRow Row>
void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name;
}

// Names an instantiated test after its row.
inline constexpr auto RowName = [](const auto& info) { return std::string(info.param.name); };

} // namespace
} // namespace corvanet::protocol
