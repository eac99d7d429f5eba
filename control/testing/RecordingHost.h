#pragma once

#include "corvanet/Host.h"

#include <QList>
#include <QStringList>

#include <deque>
#include <functional>

namespace corvanet {

// The host of tests: records what the control asked of it and answers from a script.
class RecordingHost : public Host {
public:
    struct MessageBoxCall {
        QString text;
        int style = ButtonsOk;
        QString title;
    };
    struct PropertyChange {
        QObject* control = nullptr;
        QString name;
    };

    int messageBox(const QString& text, int style = ButtonsOk, const QString& title = {}) override;
    void propertyChanged(QObject* control, const QString& name) override;
    // Runs formScript on the form (it sets fields and presses buttons); a form still open
    // afterwards, or run without a script, is closed with its close box.
    bool runModalForm(FormModel& form) override;
    // Counts the call and runs one pass of the event loop.
    void processPendingEvents() override;

    // Answers for the next message boxes, in order; Ok once they are used up.
    void queueAnswer(int answer) { answers.push_back(answer); }
    // Forgets everything recorded and every script.
    void clear();

    QList<MessageBoxCall> messageBoxes;
    std::deque<int> answers;
    QList<PropertyChange> propertyChanges;
    std::function<void(FormModel&)> formScript;
    QStringList formsRun;
    int processPendingEventsCalls = 0;
};

} // namespace corvanet
