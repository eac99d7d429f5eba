#pragma once

#include <QString>

#include <cstdio>

namespace corvanet {

// One line for the user on stderr, as every tarlink command reports: "tarlink: <line>".
inline void say(const QString& line)
{
    std::fprintf(stderr, "tarlink: %s\n", qPrintable(line));
}

} // namespace corvanet
