#include "corvanet/Host.h"

namespace corvanet {

// The key function: the vtable and type information of Host are emitted here, once, and
// exported by Corvanet Core whatever the compiler inlines around them.
Host::~Host() = default;

} // namespace corvanet
