#pragma once

#include "corvanet/Export.h"
#include "corvanet/Host.h"

namespace corvanet {

// The host of a headless program: no window ever opens and nothing waits for a user.
// A message box becomes one log line on stderr and is answered with its first button (the one
// Enter would press); a modal form is answered with its close box (Cancel).
class CORVANET_CORE_EXPORT ConsoleHost : public Host {
public:
    int messageBox(const QString& text, int style = ButtonsOk, const QString& title = {}) override;
    void propertyChanged(QObject* control, const QString& name) override;
    bool runModalForm(FormModel& form) override;
    void processPendingEvents() override;

    // The first button of the style's button set: Ok, Abort, Yes, Retry or Cancel.
    static int firstButton(int style);
    // The line logged for a message box: "message: <title>: <text>", line breaks shown as " / ".
    static QString messageLine(const QString& text, const QString& title);
};

} // namespace corvanet
