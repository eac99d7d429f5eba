#pragma once

namespace pelmora {

// Registers the program's built-in pictures, help documents and stored control settings
// (the resource file lives in a static library, so it is registered by hand). Safe to call
// any number of times.
void InitResources();

} // namespace pelmora
