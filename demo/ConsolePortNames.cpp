/*
 * Forwards every host call unchanged to the console's host, except message box text, which is
 * rewritten so remote port indexes read as the console's frame captions.
 */
#include "ConsolePortNames.h"

namespace pelmora {

QString ConsolePortNames::inConsoleWords(QString text)
{
    // Only these exact lowercase, parenthesised texts match: "(port 2)" or "(Port 0)" pass through
    // unchanged.
    text.replace(QLatin1String("(port 0)"), QLatin1String("(1st PORT)"));
    text.replace(QLatin1String("(port 1)"), QLatin1String("(2nd PORT)"));
    return text;
}

int ConsolePortNames::messageBox(const QString& text, int style, const QString& title)
{
    return m_consoleHost.messageBox(inConsoleWords(text), style, title);
}

void ConsolePortNames::propertyChanged(QObject* control, const QString& name)
{
    m_consoleHost.propertyChanged(control, name);
}

bool ConsolePortNames::runModalForm(corvanet::FormModel& form)
{
    return m_consoleHost.runModalForm(form);
}

void ConsolePortNames::processPendingEvents()
{
    m_consoleHost.processPendingEvents();
}

} // namespace pelmora
