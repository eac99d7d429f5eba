#pragma once

#include <QColor>
#include <QList>

class QWidget;

namespace pelmora {

// The contrast the accessibility guidelines ask of text: 4.5 to 1 against what stands behind it,
// 3 to 1 for large text (18 points, or 14 points in bold).
inline constexpr double kReadableContrast = 4.5;
inline constexpr double kReadableLargeContrast = 3.0;

// The relative luminance of a colour (0 black to 1 white), as those guidelines define it.
double RelativeLuminance(QColor colour);
// The contrast of two colours: 1 (the same) to 21 (black on white).
double ContrastRatio(QColor a, QColor b);

// The text of a disabled control shows that the control takes no input, but must still be
// read. The window's disabled text colours (plain text, box text, button captions) are moved
// towards their enabled colours until each stands at kReadableContrast against the disabled
// backgrounds it is drawn on, and plain text also against each of `behindText` (what the window
// paints under its labels and frame captions, e.g. the light and dark of its picture).
void MakeDisabledTextReadable(QWidget* window, const QList<QColor>& behindText = {});

// The program's own palette, which every window starts from: the menus, the file dialog and the
// control's dialogs paint with it alone (a window does not take its parent's palette). Disabled
// text of every kind is made readable on every background it may stand on (a box's, a window's,
// a button's), and the placeholder an empty box shows (such as "Servers found...") on its box.
void MakeApplicationTextReadable();

// Labels drawn in colours of their own (the red and blue titles and notes on the pictures) keep
// their hue, but one that does not read on each of `behindText` is darkened (on light
// backgrounds; lightened on dark ones) until it does. Labels that read already are left alone.
void MakeLabelsReadable(QWidget* window, const QList<QColor>& behindText);

} // namespace pelmora
