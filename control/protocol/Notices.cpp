/*
 * Builds the notice sentences a server sends and reads them back. Each builder joins a port name
 * or COM number with one of the word constants below, and ReadNotice recognises a text by those
 * same constants, so builders and reader agree only while both use them. ReadNotice tests the
 * port-less kinds first, then held notices. It then requires a leading "COMn (port k)" with a
 * valid port index before telling the port kinds apart. HolderInShort shortens the holder a held
 * notice names.
 */
#include "protocol/Notices.h"

#include "protocol/PortIndex.h"

#include <charconv>

namespace corvanet::protocol {

namespace {

constexpr std::string_view kLostWords = " lost its device";
constexpr std::string_view kBackWords = " is back: open again";
constexpr std::string_view kReplacedWords = "replaced by a new client";
constexpr std::string_view kStoppingWords = "the server is stopping";
constexpr std::string_view kTakenOverWords = " was taken over by a new client from ";
constexpr std::string_view kHeldWords = " is held by ";
constexpr std::string_view kFullWords = "the server already serves its most clients (";
constexpr std::string_view kFullEnd = "): try again later";
constexpr std::string_view kDroppedWords = " was dropped from the shared port: ";
constexpr std::string_view kSettingsChangedWords = " settings changed by another client: ";
constexpr std::string_view kRefusedWords = " refused: ";
// The acts ReadNotice accepts as a refusal; a RefusedNotice built with any other `what` is not
// read back as Refused.
constexpr std::string_view kRefusedActs[] = {"setup", "open"};

std::string portName(int com, int port)
{
    // com 3, port 0 gives "COM3 (port 0)", the shape portNamedAtStart reads back.
    return "COM" + std::to_string(com) + " (port " + std::to_string(port) + ")";
}

// The port index of a text that begins "COMn (port k)".
std::optional<int> portNamedAtStart(std::string_view text)
{
    constexpr std::string_view kPortWord = " (port ";
    if (!text.starts_with("COM"))
        return std::nullopt;
    const size_t at = text.find(kPortWord);
    if (at == std::string_view::npos)
        return std::nullopt;
    const char* first = text.data() + at + kPortWord.size();
    const char* last = text.data() + text.size();
    int port = -1;
    // The port digits must be followed directly by ')'; the end == last test keeps *end inside the
    // text. "COM3 (port 16)" fails because PortIndex::from rejects 16.
    const auto [end, error] = std::from_chars(first, last, port);
    if (error != std::errc() || end == last || *end != ')' || !PortIndex::from(port))
        return std::nullopt;
    return port;
}

} // namespace

std::string DeviceLostNotice(int com, int port, std::string_view reason)
{
    return portName(com, port) + std::string(kLostWords) + " (" + std::string(reason)
           + "): closed until the device is back";
}

std::string DeviceBackNotice(int com, int port)
{
    return portName(com, port) + std::string(kBackWords);
}

std::string ReplacedNotice(std::string_view newPeer)
{
    return std::string(kReplacedWords) + " from " + std::string(newPeer) + ": this connection ends";
}

std::string StoppingNotice()
{
    return std::string(kStoppingWords) + ": this connection ends";
}

std::string TakenOverNotice(int com, int port, std::string_view newPeer)
{
    return portName(com, port) + std::string(kTakenOverWords) + std::string(newPeer) + ": closed";
}

std::string HeldNotice(int com, std::string_view holder)
{
    return "COM" + std::to_string(com) + std::string(kHeldWords) + std::string(holder) + ": not opened";
}

std::string FullNotice(int maxClients)
{
    return std::string(kFullWords) + std::to_string(maxClients) + std::string(kFullEnd);
}

std::string DroppedFromShareNotice(int com, int port, std::string_view reason)
{
    return portName(com, port) + std::string(kDroppedWords) + std::string(reason) + ": closed";
}

std::string SettingsChangedNotice(int com, int port, std::string_view settings)
{
    return portName(com, port) + std::string(kSettingsChangedWords) + std::string(settings);
}

std::string RefusedNotice(int com, int port, std::string_view what, std::string_view reason)
{
    return portName(com, port) + " " + std::string(what) + std::string(kRefusedWords) + std::string(reason);
}

Notice ReadNotice(std::string_view text)
{
    // The port-less notices begin with words rather than "COM", so a prefix test suffices and no
    // port is parsed.
    if (text.starts_with(kReplacedWords))
        return {NoticeKind::Replaced, std::nullopt};
    if (text.starts_with(kStoppingWords))
        return {NoticeKind::Stopping, std::nullopt};
    if (text.starts_with(kFullWords) && text.ends_with(kFullEnd))
        return {NoticeKind::Full, std::nullopt};
    if (text.starts_with("COM") && text.find(kHeldWords) != std::string_view::npos && text.ends_with(": not opened")) {
        int com = 0;
        const auto [end, error] = std::from_chars(text.data() + 3, text.data() + text.size(), com);
        // A held notice needs digits right after "COM" and then a space; the text's fixed ending
        // guarantees a byte after the digits.
        if (error == std::errc() && std::string_view(end, 1) == " ") {
            const size_t from = text.find(kHeldWords) + kHeldWords.size();
            const size_t to = text.size() - std::string_view(": not opened").size();
            // The holder is everything between the first " is held by " and the closing ": not
            // opened"; when those overlap, the holder is empty rather than a wrapped length.
            return {NoticeKind::Held, std::nullopt, com, std::string(text.substr(from, to > from ? to - from : 0))};
        }
        // A text shaped like a held notice without a COM number is Other, and it is not tried as a
        // port notice.
        return {};
    }
    const std::optional<int> port = portNamedAtStart(text);
    if (!port)
        return {};
    // Right after the port's name: what was refused. (The reason that follows is anyone's words.)
    const std::string_view afterName = text.substr(text.find(')') + 1);
    // The act is tested right after the port name, so words inside a reason cannot pose as a
    // refusal. Because refusals are tested first, a reason that contains the lost, back or
    // taken-over words still reads as Refused.
    for (std::string_view act : kRefusedActs)
        if (afterName.starts_with(" " + std::string(act) + std::string(kRefusedWords)))
            return {NoticeKind::Refused, port};
    // Lost and taken-over words may stand anywhere and back words must end the text. Dropped and
    // settings-changed words must follow the name directly.
    if (text.find(kLostWords) != std::string_view::npos)
        return {NoticeKind::DeviceLost, port};
    if (text.ends_with(kBackWords))
        return {NoticeKind::DeviceBack, port};
    if (text.find(kTakenOverWords) != std::string_view::npos)
        return {NoticeKind::TakenOver, port};
    if (afterName.starts_with(kDroppedWords))
        return {NoticeKind::DroppedFromShare, port};
    if (afterName.starts_with(kSettingsChangedWords))
        return {NoticeKind::SettingsChanged, port};
    return {};
}

std::string HolderInShort(std::string_view holder)
{
    constexpr std::string_view kOurs = "a Tarlink client at ";
    constexpr std::string_view kRfc2217 = "the RFC 2217 client at ";
    if (holder.starts_with(kOurs))
        return std::string(holder.substr(kOurs.size())) + " (our protocol)";
    if (holder.starts_with(kRfc2217)) {
        const std::string_view rest = holder.substr(kRfc2217.size());
        return std::string(rest.substr(0, rest.find(' '))) + " (RFC 2217)";
    }
    return std::string(holder);
}

} // namespace corvanet::protocol
