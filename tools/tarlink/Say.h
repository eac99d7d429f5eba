#pragma once

#include "platform/PrintableText.h"

#include <QString>

#include <cstdio>
#include <string>

namespace corvanet {

// One line for the user on stderr, as every tarlink command reports: "tarlink: <line>".
inline void say(const QString& line)
{
    std::fprintf(stderr, "tarlink: %s\n", qPrintable(line));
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
