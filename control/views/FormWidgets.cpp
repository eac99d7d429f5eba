/*
 * Builders that create each control under its parent, give it its object name and a geometry
 * converted from twips through place, and set its font explicitly. setupFixedDialog prepares the
 * dialog window itself: the 8.25-point control font, a fixed size, and a title bar with only a
 * system menu and a close box.
 */
#include "views/FormWidgets.h"

#include "views/Twips.h"

#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace corvanet::FormWidgets {

namespace {

// The font of controls that name none: the frames' fonts must not pass on to them.
constexpr qreal kControlPoints = 8.25;
constexpr qreal kLabelPoints = 9.75;
constexpr qreal kFramePoints = 12;

// Returns the widget with its own type, so each builder can go on setting it up.
template <class W>
W* place(W* widget, const QString& name, int left, int top, int width, int height)
{
    widget->setObjectName(name);
    widget->setGeometry(Twips::rect(left, top, width, height));
    return widget;
}

} // namespace

void setupFixedDialog(QDialog& dialog, const QString& caption, const QIcon& icon, int left, int top,
                      int width, int height)
{
    // CustomizeWindowHint drops the default buttons; only the title, system menu and close box are
    // added back, and the fixed-size hint keeps the border from resizing.
    dialog.setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint
                          | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    dialog.setWindowTitle(caption);
    dialog.setWindowIcon(icon);
    dialog.setFont(Twips::font(kControlPoints));
    dialog.setFixedSize(Twips::size(width, height));
    // A dialog opened by a window is centred over that window when it is shown; only one
    // without an owner stands at its designed place on the screen.
    if (!dialog.parentWidget())
        dialog.move(Twips::point(left, top));
}

QGroupBox* frame(QWidget* parent, const QString& name, const QString& caption, int left, int top,
                 int width, int height)
{
    auto* box = place(new QGroupBox(caption, parent), name, left, top, width, height);
    box->setFont(Twips::font(kFramePoints, true));
    return box;
}

QLabel* label(QWidget* parent, const QString& name, const QString& text, int left, int top, int width,
              int height, bool rightAligned)
{
    auto* result = place(new QLabel(text, parent), name, left, top, width, height);
    result->setFont(Twips::font(kLabelPoints));
    // AlignTop keeps the text at the top when the label is taller than its line.
    result->setAlignment((rightAligned ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop);
    return result;
}

QLineEdit* lineEdit(QWidget* parent, const QString& name, const QString& text, int left, int top,
                    int width, int height)
{
    auto* edit = place(new QLineEdit(text, parent), name, left, top, width, height);
    edit->setFont(Twips::font(kControlPoints));
    return edit;
}

QComboBox* comboBox(QWidget* parent, const QString& name, const QStringList& items, const QString& text,
                    int left, int top, int width, int height)
{
    auto* combo = place(new QComboBox(parent), name, left, top, width, height);
    combo->setFont(Twips::font(kControlPoints));
    combo->setEditable(true);
    // NoInsert keeps Enter from adding typed text to the list.
    combo->setInsertPolicy(QComboBox::NoInsert);
    // No completion: a typed "1" must stay "1", not become "110" when Enter is pressed.
    combo->setCompleter(nullptr);
    combo->addItems(items);
    // Exact, case-sensitive match: with items "9600" and "19200", text "9600" selects its item,
    // while "9601" stays as typed and the list is unchanged.
    const int index = combo->findText(text, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    if (index >= 0)
        combo->setCurrentIndex(index);
    else
        combo->setEditText(text);
    return combo;
}

QPushButton* button(QWidget* parent, const QString& name, const QString& text, int left, int top,
                    int width, int height, bool isDefault)
{
    auto* result = place(new QPushButton(text, parent), name, left, top, width, height);
    result->setFont(Twips::font(kControlPoints));
    // isDefault true makes Enter in the dialog click this button.
    result->setDefault(isDefault);
    return result;
}

} // namespace corvanet::FormWidgets
