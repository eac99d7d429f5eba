/*
 * Frames HTTP/1.x requests out of one connection's byte stream, held in m_buffer. append adds the
 * bytes that arrive and first drops any still owed to the last request's body. next waits for a
 * whole head and checks its size limits, then parses the request line and fields and returns an
 * HttpRequest, or ends the reader with a refusal. The helpers in the anonymous namespace check
 * tokens, field values, targets and Content-Length, and reduce a target to its path. Once refuse
 * has run, m_refused makes both public methods do nothing.
 */
#include "status/HttpRequestReader.h"

#include <QList>

#include <algorithm>
#include <cctype>
#include <limits>

namespace corvanet {

namespace {

// The characters of a token (a method, a field name).
bool IsTokenChar(char c)
{
    // Only letters, digits and the listed punctuation count; bytes past ASCII are negative as
    // char, so they match neither the ranges nor the list.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool IsToken(QByteArrayView text)
{
    // An empty text is no token, so an empty method or field name fails here.
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), IsTokenChar);
}

// A field value may hold visible characters, spaces, tabs and bytes past ASCII; no other control.
bool IsFieldValue(QByteArrayView value)
{
    return std::none_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        // The cast to unsigned makes bytes 0x80 and up pass, while NUL, CR, LF and DEL fail; a tab
        // passes.
        return (byte < 0x20 && byte != '\t') || byte == 0x7F;
    });
}

// A request target holds no space and no control.
bool IsTarget(QByteArrayView target)
{
    return !target.isEmpty() && std::none_of(target.begin(), target.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        // Because the test is <= 0x20, the space itself is refused as well as every control byte.
        return byte <= 0x20 || byte == 0x7F;
    });
}

QByteArrayView TrimmedOfBlanks(QByteArrayView text)
{
    // Only spaces and tabs are trimmed, not CR; "Host: \texample \t" gives "example".
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text = text.sliced(1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t'))
        text.chop(1);
    return text;
}

// One line of the head without its end (LF, or CRLF); nullopt when a CR stands anywhere else.
std::optional<QByteArrayView> LineWithoutEnd(QByteArrayView line)
{
    // Exactly one trailing CR is dropped, so "a\r" and "a" both give "a", while "a\r\r" still
    // holds a CR after the chop and is refused.
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.contains('\r'))
        return std::nullopt;
    return line;
}

// A Content-Length value: one or more decimal digits and nothing else, within qint64.
std::optional<qint64> ParseLength(QByteArrayView value)
{
    // An empty value such as "Content-Length:" is no number; leading zeros pass ("007" is 7), and
    // signs or commas do not.
    if (value.isEmpty())
        return std::nullopt;
    qint64 length = 0;
    for (const char c : value) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const int digit = c - '0';
        // The check runs before the multiply, so length * 10 + digit can never pass the maximum:
        // for "9223372036854775807" the last step has length 922337203685477580 and digit 7, and
        // (max - 7) / 10 equals it, so it passes; with a last digit of 8 the bound is
        // 922337203685477579 and the value is refused.
        if (length > (std::numeric_limits<qint64>::max() - digit) / 10)
            return std::nullopt;
        length = length * 10 + digit;
    }
    return length;
}

// The path of a target in origin form ("/a?b") or absolute form ("http://host/a?b"); nullopt
// for any other form but "*" (which names no page).
std::optional<QByteArray> PathOf(QByteArrayView target)
{
    // The asterisk form is kept as its own path.
    if (target == "*")
        return QByteArray("*");
    if (!target.startsWith('/')) {
        const qsizetype schemeEnd = target.indexOf("://");
        const QByteArray scheme = target.first(std::max<qsizetype>(schemeEnd, 0)).toByteArray().toLower();
        if (schemeEnd < 0 || (scheme != "http" && scheme != "https"))
            return std::nullopt;
        target = target.sliced(schemeEnd + 3);
        qsizetype pathStart = 0;
        while (pathStart < target.size() && target[pathStart] != '/' && target[pathStart] != '?')
            ++pathStart;
        target = target.sliced(pathStart);
        if (!target.startsWith('/'))
            return QByteArray("/");
    }
    // The query is cut off: "/metrics?x=1" gives "/metrics".
    const qsizetype query = target.indexOf('?');
    return (query < 0 ? target : target.first(query)).toByteArray();
}

} // namespace

// Bytes still owed to the last body are dropped before buffering: with m_bodyLeft at 10 and 25
// bytes arriving, 10 are skipped, 15 are kept and m_bodyLeft becomes 0.
void HttpRequestReader::append(QByteArrayView bytes)
{
    if (m_refused)
        return;
    const qint64 skipped = std::min<qint64>(m_bodyLeft, bytes.size());
    m_bodyLeft -= skipped;
    m_buffer.append(bytes.sliced(skipped));
}

// Besides clearing the buffer, squeeze gives back its memory, and m_refused makes every later
// append and next return at once.
HttpRefusal HttpRequestReader::refuse(int status, const char* why)
{
    m_refused = true;
    m_buffer.clear();
    m_buffer.squeeze();
    return HttpRefusal {status, why};
}

std::optional<HttpRequestReader::Result> HttpRequestReader::next()
{
    if (m_refused)
        return std::nullopt;
    // Empty lines before a request line are passed over.
    qsizetype start = 0;
    // Leading LF or CRLF lines are dropped; a CR that ends the buffer is kept, since its LF may
    // still come.
    while (start < m_buffer.size() && (m_buffer[start] == '\n' || (m_buffer[start] == '\r' && start + 1 < m_buffer.size() && m_buffer[start + 1] == '\n')))
        start += m_buffer[start] == '\r' ? 2 : 1;
    m_buffer.remove(0, start);

    const qsizetype requestLineEnd = m_buffer.indexOf('\n');
    // The limit is checked both once the line's LF is found and while none has come, so an endless
    // request line is refused as soon as the buffer passes kMaxRequestLineBytes, without waiting
    // for its end.
    if (requestLineEnd > kMaxRequestLineBytes || (requestLineEnd < 0 && m_buffer.size() > kMaxRequestLineBytes))
        return refuse(414, "The request line is too long.");
    if (requestLineEnd < 0)
        return std::nullopt;

    // The header section: lines up to an empty one.
    const qsizetype fieldsStart = requestLineEnd + 1;
    QList<QByteArrayView> fieldLines;
    qsizetype headEnd = -1;
    // Scans the lines after the request line until an empty one (LF or CRLF); headEnd then points
    // just past that line's LF. The views in fieldLines point into m_buffer, so the buffer must
    // not change until they have been read.
    for (qsizetype lineStart = fieldsStart; headEnd < 0;) {
        const qsizetype lineEnd = m_buffer.indexOf('\n', lineStart);
        if (lineEnd < 0)
            break;
        const QByteArrayView line = QByteArrayView(m_buffer).sliced(lineStart, lineEnd - lineStart);
        if (line.isEmpty() || line == "\r")
            headEnd = lineEnd + 1;
        else
            fieldLines.append(line);
        lineStart = lineEnd + 1;
    }
    // While the head is incomplete, everything buffered after the request line counts, so header
    // lines that never end are refused once they pass kMaxHeaderSectionBytes.
    const qsizetype fieldBytes = (headEnd < 0 ? m_buffer.size() : headEnd) - fieldsStart;
    if (fieldBytes > kMaxHeaderSectionBytes)
        return refuse(431, "The header fields are too large.");
    if (headEnd < 0)
        return std::nullopt;

    // The request line: method SP target SP version.
    const std::optional<QByteArrayView> requestLine = LineWithoutEnd(QByteArrayView(m_buffer).first(requestLineEnd));
    // The split is on single spaces: two spaces in a row give an empty part and a fourth element,
    // so the line is refused. A stray CR gives an empty list, which is refused the same way.
    const QList<QByteArray> parts = requestLine ? requestLine->toByteArray().split(' ') : QList<QByteArray>();
    if (parts.size() != 3 || !IsToken(parts[0]) || !IsTarget(parts[1]))
        return refuse(400, "This is not an HTTP request line.");
    const QByteArray& version = parts[2];
    // The version must be exactly "HTTP/d.d"; "HTTP/2.0" has the form and reaches the 505 below,
    // and any 1.x other than 1.0 is handled as 1.1.
    const bool versionForm = version.size() == 8 && version.startsWith("HTTP/") && version[6] == '.'
                             && std::isdigit(static_cast<unsigned char>(version[5]))
                             && std::isdigit(static_cast<unsigned char>(version[7]));
    if (!versionForm)
        return refuse(400, "This is not an HTTP request line.");
    if (version[5] != '1')
        return refuse(505, "Only HTTP/1.0 and HTTP/1.1 are served.");
    const bool http10 = version[7] == '0';
    // Only the forms PathOf knows get this far; an authority form such as "example:443" is
    // refused.
    const std::optional<QByteArray> path = PathOf(parts[1]);
    if (!path)
        return refuse(400, "The request target is not a path.");

    HttpRequest request;
    request.method = parts[0];
    request.path = *path;
    // HTTP/1.1 keeps the connection by default and HTTP/1.0 closes it; the Connection field below
    // can change that.
    request.keepAlive = !http10;
    int hosts = 0;
    std::optional<qint64> contentLength;
    bool transferEncoding = false;
    for (const QByteArrayView rawLine : fieldLines) {
        const std::optional<QByteArrayView> line = LineWithoutEnd(rawLine);
        // A line that starts with a blank is an obsolete folded continuation and is refused.
        if (!line || line->startsWith(' ') || line->startsWith('\t'))
            return refuse(400, "A header field is malformed (or folded).");
        const qsizetype colon = line->indexOf(':');
        // With no colon, colon is -1 and is clamped for first(); colon <= 0 then refuses both a
        // missing colon and an empty name, and "Host :" fails IsToken because of the space.
        const QByteArrayView name = line->first(std::max<qsizetype>(colon, 0));
        const QByteArrayView value = TrimmedOfBlanks(line->sliced(colon + 1));
        if (colon <= 0 || !IsToken(name) || !IsFieldValue(value))
            return refuse(400, "A header field is malformed.");
        if (name.compare("Host", Qt::CaseInsensitive) == 0) {
            ++hosts;
        } else if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            const std::optional<qint64> length = ParseLength(value);
            // A repeated Content-Length with the same value is accepted; a different value is
            // refused.
            if (!length || (contentLength && *contentLength != *length))
                return refuse(400, "The Content-Length is not one decimal number of bytes.");
            contentLength = length;
        } else if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
            transferEncoding = true;
        } else if (name.compare("Connection", Qt::CaseInsensitive) == 0) {
            // Options are comma-separated and compared in lowercase; "keep-alive" counts only for
            // HTTP/1.0.
            for (const QByteArray& option : value.toByteArray().split(',')) {
                const QByteArray word = option.trimmed().toLower();
                if (word == "close")
                    request.keepAlive = false;
                else if (word == "keep-alive" && http10)
                    request.keepAlive = true;
            }
        }
    }
    // Both fields together gets 400 before Transfer-Encoding alone can get 411.
    if (transferEncoding && contentLength)
        return refuse(400, "A request may not have both a Content-Length and a Transfer-Encoding.");
    if (transferEncoding)
        return refuse(411, "A request body needs a Content-Length here.");
    // More than one Host is always refused; none is allowed only in HTTP/1.0.
    if (hosts > 1 || (hosts == 0 && !http10))
        return refuse(400, "An HTTP/1.1 request needs one Host field.");

    // The head is read; the body (if any) is dropped, here and as it comes.
    m_buffer.remove(0, headEnd);
    // With a Content-Length of 100 and 40 body bytes buffered, the 40 are removed and m_bodyLeft
    // becomes 60 for append to skip.
    const qint64 bodyHere = std::min<qint64>(contentLength.value_or(0), m_buffer.size());
    m_buffer.remove(0, bodyHere);
    m_bodyLeft = contentLength.value_or(0) - bodyHere;
    return request;
}

} // namespace corvanet
