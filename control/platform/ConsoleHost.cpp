/*
 * Stands in for a user interface on a console. Message boxes are logged as one line and answered
 * with the first button of their set. Forms are logged as cancelled and closed. Pending events are
 * processed through Qt's event loop.
 */
#include "corvanet/ConsoleHost.h"

#include "platform/FormModel.h"
#include "platform/Logging.h"

#include <QCoreApplication>

namespace corvanet {

int ConsoleHost::firstButton(int style)
{
    // The low four bits of the style pick the button set; the other bits are ignored.
    switch (style & 0x0F) {
    case ButtonsAbortRetryIgnore: return Abort;
    case ButtonsYesNoCancel:
    case ButtonsYesNo: return Yes;
    case ButtonsRetryCancel: return Retry;
    case ButtonsCancelTryContinue: return Cancel;
    default: return Ok; // ButtonsOk, ButtonsOkCancel and unknown sets
    }
}

QString ConsoleHost::messageLine(const QString& text, const QString& title)
{
    QString shown = text;
    // Pairs are replaced first, so "\r\n" becomes one separator, not two.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral(" / "));
    shown.replace(u'\r', QStringLiteral(" / "));
    shown.replace(u'\n', QStringLiteral(" / "));
    const QString heading = title.isEmpty() ? QCoreApplication::applicationName() : title;
    return QStringLiteral("message: %1: %2").arg(heading, shown);
}

int ConsoleHost::messageBox(const QString& text, int style, const QString& title)
{
    qCInfo(lcPlatform).noquote() << messageLine(text, title);
    return firstButton(style);
}

void ConsoleHost::propertyChanged(QObject* control, const QString& name)
{
    qCDebug(lcPlatform) << "property changed:" << control << name;
}

bool ConsoleHost::runModalForm(FormModel& form)
{
    qCInfo(lcPlatform).noquote() << QStringLiteral("form: %1: answered Cancel").arg(form.formName());
    // A form still open is closed through its close box, and the form's own confirmation state is
    // returned.
    if (!form.isClosed())
        form.closeBox();
    return form.isConfirmed();
}

void ConsoleHost::processPendingEvents()
{
    QCoreApplication::processEvents();
}

} // namespace corvanet
