#include "corvanet/PropertyStore.h"

namespace corvanet {

// The key function: the vtable and type information of PropertyStore are emitted here, once,
// and exported by Corvanet Core whatever the compiler inlines around them.
PropertyStore::~PropertyStore() = default;

} // namespace corvanet
