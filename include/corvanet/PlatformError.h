#pragma once

#include "corvanet/Export.h"

#include <stdexcept>
#include <string>

namespace corvanet {

// The one error type of the platform layer: a component refused a step (a missing or busy
// port, a setting it cannot apply, a socket in the wrong state). Thrown synchronously by the
// component's members to their caller; never raised across the event loop.
class CORVANET_CORE_EXPORT PlatformError : public std::runtime_error {
public:
    explicit PlatformError(const std::string& what) : std::runtime_error(what) {}
};

} // namespace corvanet
