/*
 * Reports the primary screen's width, or a width that OverrideScreenWidth has set in its place.
 */
#include "ScreenWidth.h"

#include <QGuiApplication>
#include <QScreen>

namespace pelmora {

namespace {
std::optional<int> g_override;
}

int ScreenWidth()
{
    if (g_override)
        return *g_override;
    const QScreen* screen = QGuiApplication::primaryScreen();
    // 0 when there is no screen.
    return screen ? screen->geometry().width() : 0;
}

void OverrideScreenWidth(std::optional<int> width)
{
    g_override = width;
}

} // namespace pelmora
