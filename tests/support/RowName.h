#pragma once

// Rows of the test tables are structs with a readable name. The name ends the instantiated
// test's name and is what a failure prints instead of the row's bytes.
//
//   struct FooCase { const char* name; ... };       // or std::string name
//   struct BarCase { std::string name() const; };   // a name computed from the row's fields
//
// A table is instantiated with testsupport::RowName() as its name generator; rows combined
// with testing::Combine are named by their parts' names joined with "_":
//
//   INSTANTIATE_TEST_SUITE_P(Foo, FooTest, testing::ValuesIn(kFooCases), testsupport::RowName());
//
// gtest prints a row by its name when the namespace that holds the row types says
//
//   using testsupport::PrintTo;
//
// (gtest looks PrintTo up in the row type's own namespace.)

#include <concepts>
#include <cstddef>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>

namespace testsupport {

template <class Row>
concept RowWithComputedName = requires(const Row& row) {
    { row.name() } -> std::convertible_to<std::string>;
};

template <class Row>
concept RowWithName = RowWithComputedName<Row> || requires(const Row& row) { std::string(row.name); };

template <RowWithName Row>
std::string rowName(const Row& row)
{
    if constexpr (RowWithComputedName<Row>)
        return std::string(row.name());
    else
        return std::string(row.name);
}

template <RowWithName... Rows>
std::string rowName(const std::tuple<Rows...>& rows)
{
    std::string joined;
    std::apply([&](const Rows&... row) { ((joined += (joined.empty() ? "" : "_") + rowName(row)), ...); }, rows);
    return joined;
}

// The name generator of INSTANTIATE_TEST_SUITE_P for tables of rows.
struct RowName {
    template <class Info>
    std::string operator()(const Info& info) const
    {
        return rowName(info.param);
    }
};

template <RowWithName Row>
void PrintTo(const Row& row, std::ostream* os)
{
    *os << rowName(row);
}

} // namespace testsupport
