#pragma once

#include "platform/PrintableText.h"
#include "JournalLog.h"

#include <QString>

#include <cstdio>
#include <string>

namespace corvanet {

// One line for the user on stderr, as every tarlink command reports: "tarlink: <line>" after the
// time, or under the journal after its priority alone (see WriteLogLines).
inline void sayAt(LogPriority priority, const QString& line)
{
    WriteLogLines(priority, QString(), line);
}

// What happens as it should: a client came, a port opened.
inline void say(const QString& line)
{
    sayAt(LogPriority::Info, line);
}

// Something the operator should look at while the command goes on: a device missing, a check
// turned off.
inline void sayWarning(const QString& line)
{
    sayAt(LogPriority::Warning, line);
}

// A failure: the command cannot do what it was asked (it stops, or that part of it does).
inline void sayError(const QString& line)
{
    sayAt(LogPriority::Error, line);
}

// A notice the server sent (why a port or the connection went away), as every command shows it:
// the server's words, never its control bytes, reach the terminal.
inline void sayNotice(const std::string& text)
{
    constexpr qsizetype kLongest = 300;
    say(QStringLiteral("the server says: %1")
            .arg(PrintableText(QString::fromLatin1(text.data(), qsizetype(text.size())), kLongest)));
}

} // namespace corvanet
