#pragma once

#include <optional>

namespace pelmora {

// The width of the primary screen in pixels, read when a window loads (windows choose a
// larger background picture on 800-pixel screens).
int ScreenWidth();

// Makes ScreenWidth() answer `width` instead of asking the screen (std::nullopt asks again);
// lets a program on any screen, or a test, show the 800-pixel pictures.
void OverrideScreenWidth(std::optional<int> width);

} // namespace pelmora
