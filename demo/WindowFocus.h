#pragma once

class QEvent;
class QWidget;

namespace pelmora {

// Gives the keyboard focus to the window's first control that Tab reaches (enabled and shown),
// when no control of the window has it: a window without a focused control takes no keys at all,
// not even Tab or Esc, until a click.
void FocusFirstControl(QWidget* window);

// Brings a window back to the person with the keyboard: out of the minimized state, shown,
// raised and activated, with a control focused. A window manager may ignore the activation of a
// window that is not mapped yet (one just restored), so it is asked once more from the event loop.
void BringForward(QWidget* window);

// For a window's changeEvent: a window restored from the minimized state, however it was (the
// main window, the task bar), is activated with a control focused, so the keys reach it again.
void RefocusWhenRestored(QWidget* window, const QEvent* event);

} // namespace pelmora
