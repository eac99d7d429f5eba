#include "FormBuilder.h"

#include "views/Twips.h"

#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTextCursor>

#include <algorithm>

namespace pelmora {

using corvanet::Twips;

namespace FormBuilder {

namespace {

// The fonts the windows were drawn with, and what may stand in for them, nearest first.
void SubstituteFonts()
{
    static const bool done = [] {
        QFont::insertSubstitutions(QStringLiteral("Times New Roman"),
                                   {QStringLiteral("Liberation Serif"), QStringLiteral("Tinos"),
                                    QStringLiteral("Nimbus Roman"), QStringLiteral("FreeSerif"),
                                    QStringLiteral("DejaVu Serif")});
        return true;
    }();
    Q_UNUSED(done);
}

// A button whose caption wraps onto a second line when it does not fit on one, as command
// buttons on the platform the windows were drawn for do: "Setup Serial COM" stands on two lines
// in its type's own shape rather than narrowed into one.
class CaptionButton : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        const QString caption = option.text;
        option.text.clear();
        painter.drawControl(QStyle::CE_PushButton, option);
        painter.drawItemText(CaptionRoom(this), Qt::AlignCenter | Qt::TextWordWrap | Qt::TextShowMnemonic, palette(),
                             isEnabled(), caption, QPalette::ButtonText);
    }
};

template <typename Widget>
Widget* Place(Widget* widget, const char* name, int left, int top, int width, int height)
{
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(Twips::rect(left, top, width, height));
    return widget;
}

} // namespace

QColor Colour(quint32 bgr)
{
    return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF));
}

QLabel* Label(QWidget* parent, const char* name, const QString& text, int left, int top, int width, int height,
              quint32 bgr, qreal points, bool wordWrap)
{
    SubstituteFonts();
    auto* label = Place(new QLabel(text, parent), name, left, top, width, height);
    label->setAutoFillBackground(false);
    label->setWordWrap(wordWrap);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setFont(Twips::font(points, true, QStringLiteral("Times New Roman")));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Colour(bgr));
    label->setPalette(palette);
    FitOwnText(label);
    return label;
}

QLabel* PlainLabel(QWidget* parent, const char* name, const QString& text, int left, int top, int width, int height)
{
    auto* label = Place(new QLabel(text, parent), name, left, top, width, height);
    FitOwnText(label);
    return label;
}

QRect CaptionRoom(const QPushButton* button)
{
    return button->rect().adjusted(4, 2, -4, -2);
}

QPushButton* Button(QWidget* parent, const char* name, const QString& text, int left, int top, int width, int height)
{
    auto* button = Place(new CaptionButton(text, parent), name, left, top, width, height);
    // Enter and Return press a focused button, as Space does (a button of a plain window
    // takes them only when it is an auto-default one).
    button->setAutoDefault(true);
    FitOwnText(button);
    return button;
}

QRadioButton* Option(QWidget* parent, const char* name, const QString& text, int left, int top, int width, int height)
{
    auto* option = Place(new QRadioButton(text, parent), name, left, top, width, height);
    FitOwnText(option);
    return option;
}

QGroupBox* Frame(QWidget* parent, const char* name, const QString& caption, int left, int top, int width, int height)
{
    return Place(new QGroupBox(caption, parent), name, left, top, width, height);
}

QPlainTextEdit* TextBox(QWidget* parent, const char* name, int left, int top, int width, int height)
{
    return TextBox(new QPlainTextEdit(parent), name, left, top, width, height);
}

QPlainTextEdit* TextBox(QPlainTextEdit* box, const char* name, int left, int top, int width, int height)
{
    Place(box, name, left, top, width, height);
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    return box;
}

void FitText(QWidget* control, const QString& text, QSize room, bool wrap)
{
    // Stretch factors to try, widest first; below 100 the font database picks a condensed face
    // where there is one and narrows the glyphs where there is not.
    static const int kStretches[] = {100, 94, 87, 80, 75, 70, 65, 60};
    QFont font = control->font();
    for (int stretch : kStretches) {
        font.setStretch(stretch);
        const QFontMetrics metrics(font);
        // Wrapping never breaks a word: one wider than the room sticks out, so the width counts too.
        const QRect wrapped = metrics.boundingRect(QRect(0, 0, room.width(), 1 << 20), Qt::TextWordWrap, text);
        const bool fits = wrap ? wrapped.height() <= room.height() && wrapped.width() <= room.width()
                               : metrics.horizontalAdvance(text) <= room.width();
        if (fits)
            break;
    }
    control->setFont(font);
}

namespace {

// Lets a label grow to the right until its text fits, keeping a margin as wide as the one on
// its left: a one-line label to its text's width, a wrapped one until its lines fit its height.
void WidenToFit(QLabel* label)
{
    const QWidget* window = label->parentWidget();
    if (!window)
        return;
    const QFontMetrics metrics(label->font());
    const QString text = label->text();
    const auto fitsWidth = [&](int width) {
        return label->wordWrap()
                   ? metrics.boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap, text).height() <= label->height()
                   : metrics.horizontalAdvance(text) <= width;
    };
    const int room = window->width() - 2 * label->x();
    int width = label->width();
    while (!fitsWidth(width) && width < room)
        ++width;
    label->resize(width, label->height());
}

} // namespace

void FitOwnText(QWidget* control)
{
    if (auto* label = qobject_cast<QLabel*>(control)) {
        WidenToFit(label);
        FitText(label, label->text(), label->size(), label->wordWrap());
    } else if (auto* option = qobject_cast<QRadioButton*>(control)) {
        const int indicator = option->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, option)
                              + option->style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, option);
        FitText(option, option->text(), QSize(option->width() - indicator - 2, option->height()), false);
    } else if (auto* button = qobject_cast<QPushButton*>(control)) {
        FitText(button, button->text(), CaptionRoom(button).size(), true);
    }
}

void Append(QPlainTextEdit* box, const QString& text)
{
    QString shown = text;
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QTextCursor cursor(box->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(shown);
    box->moveCursor(QTextCursor::End);
}

} // namespace FormBuilder

void MoveControl(QWidget* form, const char* control, int top, int left)
{
    if (QWidget* widget = form->findChild<QWidget*>(QString::fromLatin1(control)))
        widget->move(Twips::point(left, top));
}

} // namespace pelmora

#include <QGuiApplication>
#include <QScreen>

namespace pelmora {

void SizeAndCentre(QWidget* window, int width, int height)
{
    window->resize(Twips::size(width, height));
    CentreOnScreen(window);
}

void CentreOnScreen(QWidget* window)
{
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect place(QPoint(0, 0), window->size());
        place.moveCenter(screen->availableGeometry().center());
        window->move(place.topLeft());
    }
}

} // namespace pelmora
