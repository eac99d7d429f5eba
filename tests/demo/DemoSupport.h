#pragma once

#include "ClientConsole.h"
#include "ScreenWidth.h"

#include "core/Tarlink.h"

#include "views/Twips.h"

#include "support/RowName.h"

#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QApplication>
#include <QDialog>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace demotest {

using testsupport::PrintTo; // gtest prints table rows by name

inline int px(int twips)
{
    return corvanet::Twips::toPixels(twips);
}

inline QPoint place(int left, int top)
{
    return corvanet::Twips::point(left, top);
}

// Points PELMORA_SYSTEM_DIR at a fresh temporary folder for the life of the object.
class ScopedSystemFolder {
public:
    ScopedSystemFolder()
        : m_old(qgetenv("PELMORA_SYSTEM_DIR")), m_hadOld(qEnvironmentVariableIsSet("PELMORA_SYSTEM_DIR"))
    {
        qputenv("PELMORA_SYSTEM_DIR", m_dir.path().toLocal8Bit());
    }
    ~ScopedSystemFolder()
    {
        if (m_hadOld)
            qputenv("PELMORA_SYSTEM_DIR", m_old);
        else
            qunsetenv("PELMORA_SYSTEM_DIR");
    }

    QString path() const { return m_dir.path(); }

    // Writes a small JPEG picture of one colour; returns its path.
    QString writePicture(const QString& name, QSize size = {40, 30}) const
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(QColor(10, 200, 30));
        const QString file = QDir(path()).filePath(name);
        EXPECT_TRUE(image.save(file, "JPG")) << file.toStdString();
        return file;
    }

    QString writeFile(const QString& name, const QByteArray& contents) const
    {
        const QString file = QDir(path()).filePath(name);
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(contents);
        return file;
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_old;
    bool m_hadOld;
};

// Sets an environment variable for the life of the object.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const QByteArray& value)
        : m_name(name), m_old(qgetenv(name)), m_hadOld(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnvironment()
    {
        if (m_hadOld)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    QByteArray m_old;
    bool m_hadOld;
};

// Makes the windows see a screen of the given width for the life of the object.
class ScopedScreenWidth {
public:
    explicit ScopedScreenWidth(int width) { pelmora::OverrideScreenWidth(width); }
    ~ScopedScreenWidth() { pelmora::OverrideScreenWidth(std::nullopt); }
};

// A click of the left button at `pos` of `widget`, delivered as the window system would.
inline void click(QWidget* widget, QPoint pos)
{
    const QPointF local(pos);
    const QPointF global(widget->mapToGlobal(pos));
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

// A click of the left button on the middle of `widget`, delivered to its window as the window
// system delivers it: the window picks the receiving control and keeps the mouse on a pressed
// control until the button is let go.
inline void clickThroughWindow(QWidget* widget)
{
    QWidget* top = widget->window();
    QWindow* window = top->windowHandle();
    ASSERT_NE(window, nullptr) << "the window is not shown";
    const QPoint centre = widget->rect().center();
    const QPointF local(widget->mapTo(top, centre));
    const QPointF global(widget->mapToGlobal(centre));
    QMouseEvent press(QEvent::MouseButtonPress, local, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(window, &release);
}

// Runs `act` once, at the first tick of the console's receive timer (it ticks inside every
// wait of a handler) where a handler waits and `when` holds. The flag tells whether it ran.
inline std::shared_ptr<bool> onceWhileWaiting(pelmora::ClientConsole& console, std::function<bool()> when,
                                              std::function<void()> act)
{
    auto done = std::make_shared<bool>(false);
    QObject::connect(&console.tmrClient(), &QTimer::timeout, &console, [&console, done, when, act] {
        if (!*done && console.isWaiting() && when()) {
            *done = true;
            act();
        }
    });
    return done;
}

// Whether the console's port-1 transmit text is `item` (an auto send waits after each item).
inline std::function<bool()> sent(pelmora::ClientConsole& console, const char* item)
{
    return [&console, item] { return console.Tarlink1()->TxData1().toString() == QLatin1String(item); };
}

// The named child of a window, failing the test when it is missing.
template <typename Widget>
Widget* child(const QObject* window, const char* name)
{
    auto* found = window->findChild<Widget*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << "no control " << name;
    return found;
}

// The text a test reads off a console's control: a caption, a frame title or the box's text.
inline QString textOf(QWidget* widget)
{
    if (auto* b = qobject_cast<QAbstractButton*>(widget))
        return b->text();
    if (auto* l = qobject_cast<QLabel*>(widget))
        return l->text();
    if (auto* g = qobject_cast<QGroupBox*>(widget))
        return g->title();
    if (auto* e = qobject_cast<QPlainTextEdit*>(widget))
        return e->toPlainText();
    return {};
}

// Where a console's control stands by window state (twips).
struct PlaceRow {
    const char* control;
    int maxTop, maxLeft, normalTop, normalLeft;
};

// A change of window state and whether the controls then stand at their maximized places.
struct WindowStateCase {
    std::string name;
    Qt::WindowState before;
    Qt::WindowState state;
    bool expectMaximizedPlaces;
};

inline auto windowStateCases()
{
    return ::testing::Values(WindowStateCase {"Normal", Qt::WindowNoState, Qt::WindowNoState, false},
                             WindowStateCase {"Maximized", Qt::WindowNoState, Qt::WindowMaximized, true},
                             WindowStateCase {"RestoredAfterMaximized", Qt::WindowMaximized, Qt::WindowNoState, false},
                             WindowStateCase {"MinimizedMovesNothing", Qt::WindowMaximized, Qt::WindowMinimized, true});
}

// Takes the window through the case's states and checks where every row's control stands.
template <size_t N>
void expectPlacesFollowState(QWidget* window, const PlaceRow (&rows)[N], const WindowStateCase& c)
{
    window->show();
    window->setWindowState(c.before);
    window->setWindowState(c.state);
    for (const PlaceRow& p : rows) {
        auto* widget = child<QWidget>(window, p.control);
        ASSERT_NE(widget, nullptr);
        const QPoint expected = c.expectMaximizedPlaces ? place(p.maxLeft, p.maxTop) : place(p.normalLeft, p.normalTop);
        EXPECT_EQ(widget->pos(), expected) << p.control;
    }
}

// A console control as designed: its caption or text, its place and size in twips, and
// (where the row says) whether it takes input at load.
struct ControlRow {
    std::string name;
    const char* control;
    QString text;
    int left, top, width, height;
    std::optional<bool> enabled = std::nullopt;
};

// A label stands at its designed place and height. Its width is the designed one, or, when its
// text needs more, grown just enough for the text (on one line, or wrapped within its height).
inline void expectLabelBox(QLabel* label, QRect designed)
{
    const QRect box = label->geometry();
    EXPECT_EQ(box.topLeft(), designed.topLeft());
    EXPECT_EQ(box.height(), designed.height());
    EXPECT_GE(box.width(), designed.width());
    if (box.width() > designed.width()) {
        const QFontMetrics metrics(label->font());
        const auto fits = [&](int width) {
            return label->wordWrap()
                       ? metrics.boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap, label->text()).height()
                             <= box.height()
                       : metrics.horizontalAdvance(label->text()) <= width;
        };
        EXPECT_TRUE(fits(box.width()) && !fits(box.width() - 1)) << "grown more than its text needs";
    }
}

inline void expectStandsAsDesigned(QWidget* window, const ControlRow& row)
{
    auto* widget = child<QWidget>(window, row.control);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(textOf(widget), row.text);
    const QRect designed = corvanet::Twips::rect(row.left, row.top, row.width, row.height);
    if (auto* label = qobject_cast<QLabel*>(widget))
        expectLabelBox(label, designed);
    else
        EXPECT_EQ(widget->geometry(), designed);
    if (row.enabled) {
        EXPECT_EQ(widget->isEnabled(), *row.enabled);
    }
}

// Looks at every dialog the program puts up and, unless the look has answered it itself,
// answers it with Escape, so a handler that waits for a dialog goes on.
class DialogAnswerer {
public:
    explicit DialogAnswerer(std::function<void(QDialog*)> look) : m_look(std::move(look))
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QDialog*>(top);
                if (!dialog || !dialog->isVisible())
                    continue;
                m_look(dialog);
                if (dialog->isVisible())
                    dialog->reject();
            }
        });
        m_timer.start();
    }

private:
    std::function<void(QDialog*)> m_look;
    QTimer m_timer;
};

} // namespace demotest
