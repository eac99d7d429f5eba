#pragma once

#include "corvanet/Export.h"

#include <QString>

class QObject;

namespace corvanet {

class FormModel;

// What a control needs of the program that hosts it: message boxes, the property-changed
// notification, modal forms, and letting pending events run.
//
// Who calls it: the control, on the Qt event loop's thread. Hosts never throw.
class CORVANET_CORE_EXPORT Host {
public:
    // Message box styles, numbered as the control's callers pass them: one button set plus
    // at most one icon (e.g. 22 = IconCritical + ButtonsCancelTryContinue).
    enum Style {
        ButtonsOk = 0,
        ButtonsOkCancel = 1,
        ButtonsAbortRetryIgnore = 2,
        ButtonsYesNoCancel = 3,
        ButtonsYesNo = 4,
        ButtonsRetryCancel = 5,
        ButtonsCancelTryContinue = 6,
        IconCritical = 16,
        IconQuestion = 32,
        IconExclamation = 48,
        IconInformation = 64,
    };
    // The button a message box was closed with.
    enum Answer { Ok = 1, Cancel = 2, Abort = 3, Retry = 4, Ignore = 5, Yes = 6, No = 7, TryAgain = 10, Continue = 11 };

    // Defined in the library: the class's vtable and type information are then Corvanet Core's
    // own, the same in every build, and not copies made wherever a host is built.
    virtual ~Host();

    // Shows a modal message box and returns the button pressed. An empty title means the
    // program's title.
    virtual int messageBox(const QString& text, int style = ButtonsOk, const QString& title = {}) = 0;
    // The control wrote a property through its setter; name is the property's exact name.
    virtual void propertyChanged(QObject* control, const QString& name) = 0;
    // Runs the form modally and returns, once it has closed, its answer: true when the form's
    // confirming button closed it, false when it was cancelled or closed any other way.
    virtual bool runModalForm(FormModel& form) = 0;
    // Lets the events that are waiting now run (one pass), then returns.
    virtual void processPendingEvents() = 0;
};

} // namespace corvanet
