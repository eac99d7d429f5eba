#pragma once

#include <QColor>
#include <QRect>
#include <QSize>
#include <QString>

class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QWidget;

namespace pelmora {

// The title of the program's own message boxes.
inline constexpr char kProgramTitle[] = "Pelmora";

// Builds the controls of the program's windows from their designed places: left, top, width
// and height in twips; colours as 0x00BBGGRR values. Every control gets its design name as
// object name, so handlers and tests find it by that name.
namespace FormBuilder {

QColor Colour(quint32 bgr);

// A transparent label in Times New Roman (bold) of the given size and colour.
QLabel* Label(QWidget* parent, const char* name, const QString& text, int left, int top, int width, int height,
              quint32 bgr, qreal points, bool wordWrap = true);
// A label in the window's own font.
QLabel* PlainLabel(QWidget* parent, const char* name, const QString& text, int left, int top, int width, int height);
// A button that Space, Enter and Return press when it has the focus. Its caption wraps onto a
// second line where one line is too narrow for it.
QPushButton* Button(QWidget* parent, const char* name, const QString& text, int left, int top, int width, int height);
QRadioButton* Option(QWidget* parent, const char* name, const QString& text, int left, int top, int width, int height);
QGroupBox* Frame(QWidget* parent, const char* name, const QString& caption, int left, int top, int width, int height);
// A text box of several lines with a vertical scroll bar.
QPlainTextEdit* TextBox(QWidget* parent, const char* name, int left, int top, int width, int height);
// Names, places and sets up a text box made by the caller (one of a kind of its own).
QPlainTextEdit* TextBox(QPlainTextEdit* box, const char* name, int left, int top, int width, int height);

// Narrows the control's font (its size in points stays) until `text` fits `room`: on one
// line across room.width(), or wrapped within room.height(). The windows were drawn for fonts
// narrower than some that stand in for them here; this keeps every text whole in its place.
void FitText(QWidget* control, const QString& text, QSize room, bool wrap);

// Where a button made by Button() draws its caption.
QRect CaptionRoom(const QPushButton* button);

// Fits a button's or label's own text into its own size (a button's caption wrapped into
// CaptionRoom). A one-line label first grows to the right as far as its window leaves room (the
// same margin as on its left), so its type keeps its shape; only what still does not fit is
// narrowed.
void FitOwnText(QWidget* control);

// Appends text at the end of a text box as it stands, with no separator. Line ends (CR LF,
// LF, lone CR) start a new line.
void Append(QPlainTextEdit* box, const QString& text);

} // namespace FormBuilder

// Where a control stands in each window state, in twips; rows of a window's resize table.
struct PlaceRule {
    const char* control;
    int maximizedTop, maximizedLeft;
    int normalTop, normalLeft;
};

// Moves each named control of `form` to its place for the state (sizes stay).
template <typename Rules>
void ApplyPlaceRules(QWidget* form, const Rules& rules, bool maximized);

void MoveControl(QWidget* form, const char* control, int top, int left);

template <typename Rules>
void ApplyPlaceRules(QWidget* form, const Rules& rules, bool maximized)
{
    for (const PlaceRule& rule : rules) {
        if (maximized)
            MoveControl(form, rule.control, rule.maximizedTop, rule.maximizedLeft);
        else
            MoveControl(form, rule.control, rule.normalTop, rule.normalLeft);
    }
}

} // namespace pelmora

namespace pelmora {

// Gives a top-level window a client area of width x height twips and centres it on the
// primary screen.
void SizeAndCentre(QWidget* window, int width, int height);
// Centres a top-level window on the primary screen as it is sized now.
void CentreOnScreen(QWidget* window);

} // namespace pelmora
