#pragma once

#include "core/SharedState.h"
#include "core/SetupConfirmations.h"
#include "corvanet/Tarlink.h"
#include "testing/RecordingHost.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QDeadlineTimer>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace viewtest {

// Runs action on the first modal widget of type T to become active (polling the event loop,
// within timeoutMs). When none appears the test fails and whatever modal widget is open is
// closed, so the exec() the test is waiting in returns instead of hanging.
template <class T>
void onNextModal(std::function<void(T*)> action, int timeoutMs = 5000)
{
    auto* timer = new QTimer(qApp);
    auto deadline = std::make_shared<QDeadlineTimer>(timeoutMs);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, deadline, action] {
        if (auto* widget = qobject_cast<T*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            action(widget);
            return;
        }
        if (deadline->hasExpired()) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "no modal " << T::staticMetaObject.className() << " appeared";
            if (QWidget* open = QApplication::activeModalWidget())
                open->close();
        }
    });
    timer->start(5);
}

// A child widget by its object name; fails the test when it is missing.
template <class T>
T* child(const QObject& parent, const QString& name)
{
    T* found = parent.findChild<T*>(name);
    EXPECT_NE(found, nullptr) << "no " << T::staticMetaObject.className() << " named " << name.toStdString();
    return found;
}

// A control in a recording host, with the process-wide settings of a newly placed control
// and both setup dialogs unconfirmed.
class ControlFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        control = std::make_unique<corvanet::Tarlink>(host);
        control->InitProperties();
        corvanet::SetupConfirmations::instance().resetForTests();
        host.clear();
    }
    void TearDown() override
    {
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "a modal window was left open";
    }

    corvanet::SharedState& shared() { return corvanet::SharedState::instance(); }

    corvanet::RecordingHost host;
    std::unique_ptr<corvanet::Tarlink> control;
};

} // namespace viewtest

namespace viewtest {

// Sends a key to a widget the way the keyboard would (an ignored key goes on to the parents).
inline void pressKey(QWidget* widget, int key, const QString& text = {})
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &release);
}

inline void pressEnter(QWidget* widget)
{
    pressKey(widget, Qt::Key_Return, QStringLiteral("\r"));
}

// Replaces a text box's or an editable combo box's text by typing it key by key.
inline void typeInto(QWidget* widget, const QString& text)
{
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        edit->clear();
    else if (auto* combo = qobject_cast<QComboBox*>(widget))
        combo->clearEditText();
    for (QChar c : text)
        pressKey(widget, c.toUpper().unicode(), QString(c)); // Qt's key codes are the upper-case Latin-1 codes
}

} // namespace viewtest
