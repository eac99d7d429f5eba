#pragma once

#include <QString>

namespace pelmora {

// The ASCII abbreviation of a control character in angle brackets: 0 "<NUL>" ... 13 "<CR>"
// ... 31 "<US>"; an empty text for any other code.
QString ControlCharacterName(int code);

// What the client console shows for one received text: the name of its first character when
// that is a control character (the rest is not shown), else the whole text.
QString ReceiveDisplayText(const QString& received);

} // namespace pelmora
