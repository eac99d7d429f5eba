#pragma once

#include <QString>

namespace corvanet {

// Text from the network made safe to print on a terminal or show in a window: control
// characters (C0, DEL, C1, line and paragraph separators) and backslashes become \xNN (\\ for a
// backslash), and past maxLength characters the rest becomes "...".
QString PrintableText(const QString& text, qsizetype maxLength = 63);

} // namespace corvanet
