#pragma once

#include <QString>

namespace corvanet {

// Text from the network (a server's name or notice, a peer's reason for closing) made safe to
// print on a terminal or show in a window: control characters (C0, DEL, C1, line and paragraph
// separators) and backslashes become \xNN (\\ for a backslash), and past maxLength characters
// the rest becomes "...".
QString PrintableText(const QString& text, qsizetype maxLength = 63);

} // namespace corvanet
