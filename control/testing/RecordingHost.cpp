/*
 * A Host for tests: it appends each call to public lists, answers message boxes from the answers
 * queue and runs modal forms through formScript. clear empties all of it.
 */
#include "testing/RecordingHost.h"

#include "platform/FormModel.h"

#include <QCoreApplication>

namespace corvanet {

int RecordingHost::messageBox(const QString& text, int style, const QString& title)
{
    messageBoxes.append({text, style, title});
    if (answers.empty())
        return Ok;
    const int answer = answers.front();
    answers.pop_front();
    return answer;
}

void RecordingHost::propertyChanged(QObject* control, const QString& name)
{
    propertyChanges.append({control, name});
}

bool RecordingHost::runModalForm(FormModel& form)
{
    formsRun.append(form.formName());
    if (formScript)
        formScript(form);
    // A form the script left open is closed here, so the call never returns with the form still
    // open.
    if (!form.isClosed())
        form.closeBox();
    return form.isConfirmed();
}

void RecordingHost::processPendingEvents()
{
    ++processPendingEventsCalls;
    QCoreApplication::processEvents();
}

void RecordingHost::clear()
{
    messageBoxes.clear();
    answers.clear();
    propertyChanges.clear();
    formScript = nullptr;
    formsRun.clear();
    processPendingEventsCalls = 0;
}

} // namespace corvanet
