#include "FormBuilder.h"

#include "views/Twips.h"

#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextCursor>

namespace pelmora {

using corvanet::Twips;

namespace FormBuilder {

namespace {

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
    auto* label = Place(new QLabel(text, parent), name, left, top, width, height);
    label->setAutoFillBackground(false);
    label->setWordWrap(wordWrap);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setFont(Twips::font(points, true, QStringLiteral("Times New Roman")));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Colour(bgr));
    label->setPalette(palette);
    return label;
}

QLabel* PlainLabel(QWidget* parent, const char* name, const QString& text, int left, int top, int width, int height)
{
    return Place(new QLabel(text, parent), name, left, top, width, height);
}

QPushButton* Button(QWidget* parent, const char* name, const QString& text, int left, int top, int width, int height)
{
    return Place(new QPushButton(text, parent), name, left, top, width, height);
}

QRadioButton* Option(QWidget* parent, const char* name, const QString& text, int left, int top, int width, int height)
{
    return Place(new QRadioButton(text, parent), name, left, top, width, height);
}

QGroupBox* Frame(QWidget* parent, const char* name, const QString& caption, int left, int top, int width, int height)
{
    return Place(new QGroupBox(caption, parent), name, left, top, width, height);
}

QPlainTextEdit* TextBox(QWidget* parent, const char* name, int left, int top, int width, int height)
{
    auto* box = Place(new QPlainTextEdit(parent), name, left, top, width, height);
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    return box;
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
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect place(QPoint(0, 0), window->size());
        place.moveCenter(screen->availableGeometry().center());
        window->move(place.topLeft());
    }
}

} // namespace pelmora
