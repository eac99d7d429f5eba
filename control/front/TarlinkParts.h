#pragma once

#include "corvanet/Tarlink.h"
#include "core/ControlCore.h"
#include "server/ServerPortEngine.h"

namespace corvanet {

// A control's inner parts, for the programs and tests of this tree that drive a control below
// the application's interface (tarlink serve, the server and connection tests, the fuzzer).
// Not installed: applications use what Tarlink.h declares.

// The context the parts work on: the serial components, the socket, the sweep timer, the host,
// back-pressure and the send path.
ControlCore& CoreOf(Tarlink& control);
// The server role's engine.
ServerPortEngine& ServerOf(Tarlink& control);

} // namespace corvanet
