#pragma once

#include "corvanet/Export.h"

#include <stdexcept>
#include <string>

namespace corvanet {

// An error that a control member reports to its caller (a bad index for a command without a
// range message, a value a property refuses, a load that fails part-way).
class CORVANET_CORE_EXPORT ControlError : public std::runtime_error {
public:
    explicit ControlError(const std::string& what) : std::runtime_error(what) {}
};

} // namespace corvanet
