#include "WindowFocus.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace pelmora {

void FocusFirstControl(QWidget* window)
{
    if (!window || window->focusWidget())
        return;
    for (QWidget* next = window->nextInFocusChain(); next && next != window; next = next->nextInFocusChain()) {
        if ((next->focusPolicy() & Qt::TabFocus) && next->isEnabled() && next->isVisibleTo(window)
            && next->window() == window) {
            next->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

void BringForward(QWidget* window)
{
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
    FocusFirstControl(window);
    QTimer::singleShot(0, window, [window] {
        if (!window->isVisible() || window->isMinimized())
            return;
        window->activateWindow();
        FocusFirstControl(window);
    });
}

} // namespace pelmora
