#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>

class QComboBox;
class QDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace corvanet {

// Builders of the controls the views place by hand, at places and sizes in twips, in the fonts
// the dialogs were drawn with. Each control gets the object name of the dialog control it
// shows (e.g. "txtPortLocal"), so it can be found by name.
namespace FormWidgets {

// A window with a fixed single border, a close box, no minimize or maximize button, and a
// client area of the given size; placed at the given screen position when it has no parent,
// else over its parent when shown.
void setupFixedDialog(QDialog& dialog, const QString& caption, const QIcon& icon, int left, int top,
                      int width, int height);

// A frame with its caption in the bold 12-point font.
QGroupBox* frame(QWidget* parent, const QString& name, const QString& caption, int left, int top,
                 int width, int height);

// A label in the 9.75-point font; right-aligned unless said otherwise.
QLabel* label(QWidget* parent, const QString& name, const QString& text, int left, int top, int width,
              int height, bool rightAligned = true);

QLineEdit* lineEdit(QWidget* parent, const QString& name, const QString& text, int left, int top,
                    int width, int height);

// An editable combo box: it takes typed text as well as a choice from its list, and never
// adds typed text to the list.
QComboBox* comboBox(QWidget* parent, const QString& name, const QStringList& items, const QString& text,
                    int left, int top, int width, int height);

QPushButton* button(QWidget* parent, const QString& name, const QString& text, int left, int top,
                    int width, int height, bool isDefault = false);

} // namespace FormWidgets

} // namespace corvanet
