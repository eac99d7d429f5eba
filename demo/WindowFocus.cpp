/*
 * Gives a top-level window the keyboard. BringForward restores and activates a window at once and
 * again from the event loop. RefocusWhenRestored does only that second step, after a restore. Both
 * end in FocusFirstControl, which does nothing when a control already has focus.
 */
#include "WindowFocus.h"

#include <QWindowStateChangeEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace pelmora {

void FocusFirstControl(QWidget* window)
{
    if (!window || window->focusWidget())
        return;
    // The focus chain is circular, so the walk ends when it comes back to the window; controls
    // that belong to other top-level windows are skipped.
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
    // Only the minimized bit is cleared, so a maximized window comes back maximized.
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

void RefocusWhenRestored(QWidget* window, const QEvent* event)
{
    if (event->type() != QEvent::WindowStateChange)
        return;
    const auto* change = static_cast<const QWindowStateChangeEvent*>(event);
    // Acts only on the change from minimized to not minimized; the QPointer covers a window
    // deleted before the queued call runs.
    if (!(change->oldState() & Qt::WindowMinimized) || (window->windowState() & Qt::WindowMinimized))
        return;
    const QPointer<QWidget> alive(window);
    QTimer::singleShot(0, window, [alive] {
        if (!alive)
            return;
        alive->activateWindow();
        FocusFirstControl(alive);
    });
}

} // namespace pelmora
