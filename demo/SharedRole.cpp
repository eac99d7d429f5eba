/*
 * Keeps one list of the open consoles, and the last live entry in it holds the shared role. take
 * moves a console to the end and sets its control's role, and it tells the person when the role
 * came from another live console. leave drops a console and, if that console held the role, sets
 * the role again on the control of the new last entry.
 */
#include "SharedRole.h"

#include "FormBuilder.h"
#include "Log.h"

#include "corvanet/Host.h"
#include "corvanet/Tarlink.h"

#include <QTimer>

namespace pelmora {

namespace {

// Any kind other than Client yields the Server text.
QString RoleText(SharedRole::Console kind)
{
    return kind == SharedRole::Console::Client ? QStringLiteral("Client") : QStringLiteral("Server");
}

} // namespace

SharedRole& SharedRole::instance()
{
    static SharedRole role;
    return role;
}

QString SharedRole::takenNotice(Console taker)
{
    if (taker == Console::Server)
        return QStringLiteral("The server console now holds the role of this program (Server), which both consoles "
                              "share: the client console's connection gets no answers from its server until you "
                              "use the client console again. It then takes the role back, and this server stops "
                              "answering its clients.\r\rTo run both at once, start Pelmora twice.");
    return QStringLiteral("The client console now holds the role of this program (Client), which both consoles "
                          "share: the server console stops answering its clients until you use the server console "
                          "again. It then takes the role back, and this client gets no answers from its server.\r\r"
                          "To run both at once, start Pelmora twice.");
}

void SharedRole::take(QWidget* console, Console kind, corvanet::Tarlink& control, corvanet::Host& host, Tell told)
{
    // Read before the list changes, while the holder is still the other console; a console that
    // takes the role again, or the first console to open, is never told.
    QWidget* before = holder();
    const bool fromOther = before && before != console;
    for (qsizetype i = m_open.size() - 1; i >= 0; --i)
        if (!m_open[i].console || m_open[i].console == console)
            m_open.removeAt(i);
    m_open.append({console, kind, &control});
    // Set only when it differs, so repeated takes by the holder leave the control untouched.
    if (control.TerminalType() != RoleText(kind))
        Guarded("taking the role", [&] { control.setTerminalType(RoleText(kind)); });
    if (!fromOther)
        return;
    const QString text = takenNotice(kind);
    const int style = corvanet::Host::IconInformation + corvanet::Host::ButtonsOk;
    if (told == Tell::Now) {
        host.messageBox(text, style, QString::fromLatin1(kProgramTitle));
        return;
    }
    // With console as the context, the queued message is dropped if the console is destroyed
    // first; text and style travel into the call as copies.
    QTimer::singleShot(0, console, [&host, text, style] { host.messageBox(text, style, QString::fromLatin1(kProgramTitle)); });
}

void SharedRole::leave(QWidget* console)
{
    const bool held = holder() == console;
    for (qsizetype i = m_open.size() - 1; i >= 0; --i)
        if (!m_open[i].console || m_open[i].console == console)
            m_open.removeAt(i);
    // The loop above left only live consoles, so last() is the previous holder; nothing is reset
    // when the leaver did not hold the role or when no console remains.
    if (!held || m_open.isEmpty())
        return;
    // The console that held the role before has it again, as it stood before the other came.
    const Entry& back = m_open.last();
    Guarded("handing the role back", [&] { back.control->setTerminalType(RoleText(back.kind)); });
}

QWidget* SharedRole::holder() const
{
    for (qsizetype i = m_open.size() - 1; i >= 0; --i)
        if (m_open[i].console)
            return m_open[i].console;
    return nullptr;
}

} // namespace pelmora
