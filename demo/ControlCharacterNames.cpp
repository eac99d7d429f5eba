/*
 * Maps codes 0 to 31 to bracketed ASCII abbreviations, and reduces a received text to that name
 * when its first character is such a code.
 */
#include "ControlCharacterNames.h"

#include <array>

namespace pelmora {

namespace {
constexpr std::array<const char*, 32> kNames {
    "<NUL>", "<SOH>", "<STX>", "<ETX>", "<EOT>", "<ENQ>", "<ACK>", "<BEL>",
    "<BS>",  "<HT>",  "<LF>",  "<VT>",  "<FF>",  "<CR>",  "<SO>",  "<SI>",
    "<DLE>", "<DC1>", "<DC2>", "<DC3>", "<DC4>", "<NAK>", "<SYN>", "<ETB>",
    "<CAN>", "<EM>",  "<SUB>", "<ESC>", "<FS>",  "<GS>",  "<RS>",  "<US>",
};
}

QString ControlCharacterName(int code)
{
    if (code < 0 || code >= int(kNames.size()))
        return {};
    return QString::fromLatin1(kNames[size_t(code)]);
}

QString ReceiveDisplayText(const QString& received)
{
    if (received.isEmpty())
        return {};
    // For "\r\nOK" the first code is 13, so "<CR>" is shown and the rest, "\nOK", is dropped.
    const int first = received.front().unicode();
    if (first < int(kNames.size()))
        return ControlCharacterName(first);
    return received;
}

} // namespace pelmora
