#pragma once

#include <stdexcept>
#include <string>

namespace corvanet::protocol {

// The error type of the protocol layer: a received field that does not read as what its message
// carries there (a number, a flag, a port). A receiver drops the step that needed the field.
class WireError : public std::runtime_error {
public:
    explicit WireError(const std::string& what) : std::runtime_error(what) {}
};

} // namespace corvanet::protocol
