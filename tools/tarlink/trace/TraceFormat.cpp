/*
 * Builds the text lines of the wire trace: TraceTime turns a clock reading into the UTC stamp that
 * starts every line, and TraceBytesLines and TraceChangeLine put that stamp, the COM number and a
 * mark in front of either a hex dump of one chunk or the printable text of a change. The caller
 * makes the stamp once and passes it to either builder, so every line of one event carries the
 * same time.
 */
#include "TraceFormat.h"

#include "platform/PrintableText.h"

#include <cstdio>
#include <ctime>

namespace corvanet {

namespace {

constexpr qsizetype kLongestChange = 500;
constexpr char kHexDigits[] = "0123456789abcdef";

QByteArray lineStart(const QByteArray& time, int com, const char* mark)
{
    return time + " COM" + QByteArray::number(com) + ' ' + mark + ' ';
}

} // namespace

QByteArray TraceTime(std::chrono::system_clock::time_point when)
{
    using namespace std::chrono;
    const auto sinceEpoch = duration_cast<microseconds>(when.time_since_epoch());
    // A truncating cast leaves a negative remainder before the epoch. For example, -1.5 s gives
    // seconds -1 and micros -500000, which becomes seconds -2 and micros 500000, printed as
    // .500000 after the second before.
    auto seconds = duration_cast<std::chrono::seconds>(sinceEpoch);
    auto micros = (sinceEpoch - seconds).count();
    if (micros < 0) { // before 1970: the remainder counts up from the second below
        seconds -= std::chrono::seconds(1);
        micros += 1000000;
    }
    const std::time_t whole = std::time_t(seconds.count());
    std::tm fields {};
    gmtime_r(&whole, &fields);
    char text[64];
    const int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", fields.tm_year + 1900,
                                     fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec,
                                     static_cast<long long>(micros));
    // snprintf returns a negative value on error, or the length it would have needed; clamping to
    // 0..63 keeps the copy inside the buffer either way.
    return QByteArray(text, qBound(0, length, int(sizeof text) - 1));
}

QByteArray TraceBytesLines(const QByteArray& time, int com, PortTraceSink::Direction direction, const QByteArray& data)
{
    const QByteArray start =
        lineStart(time, com, direction == PortTraceSink::Direction::ToDevice ? "->" : "<-");
    // 16 bytes make 47 columns of hex: two digits each, with a space between.
    constexpr int hexWidth = kTraceBytesPerLine * 3 - 1;
    QByteArray lines;
    lines.reserve((data.size() / kTraceBytesPerLine + 1) * (start.size() + 12 + hexWidth + kTraceBytesPerLine));
    for (qsizetype offset = 0; offset < data.size(); offset += kTraceBytesPerLine) {
        const qsizetype count = qMin<qsizetype>(kTraceBytesPerLine, data.size() - offset);
        lines += start;
        // rightJustified does not cut, so a chunk past 0xffff bytes shows offsets longer than four
        // digits.
        lines += QByteArray::number(offset, 16).rightJustified(4, '0');
        lines += "  ";
        for (qsizetype k = 0; k < count; ++k) {
            const auto byte = uchar(data[offset + k]);
            if (k > 0)
                lines += ' ';
            lines += kHexDigits[byte >> 4];
            lines += kHexDigits[byte & 0xf];
        }
        // Pads a short last line so its text column lines up. For example, 5 bytes take 14
        // columns, so 33 spaces follow.
        lines += QByteArray(hexWidth - int(count * 3 - 1), ' ');
        lines += "  |";
        for (qsizetype k = 0; k < count; ++k) {
            const auto byte = uchar(data[offset + k]);
            lines += byte >= 0x20 && byte <= 0x7e ? char(byte) : '.';
        }
        lines += "|\n";
    }
    return lines;
}

QByteArray TraceChangeLine(const QByteArray& time, int com, const QString& what)
{
    return lineStart(time, com, "--") + PrintableText(what, kLongestChange).toUtf8() + '\n';
}

} // namespace corvanet
