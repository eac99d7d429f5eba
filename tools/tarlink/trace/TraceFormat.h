#pragma once

#include "serving/ServerActivity.h"

#include <QByteArray>
#include <QString>

#include <chrono>

namespace corvanet {

// The lines of the wire trace. Every line starts with the time (UTC, microseconds) and the COM
// number, then what happened:
//
//   2026-12-13T18:01:02.123456Z COM3 -> 0000  48 65 6c 6c 6f 0d 0a                              |Hello..|
//   2026-12-13T18:01:02.123500Z COM3 -- lines CTS on, DSR off, RI off, CD on
//
// "->" bytes given to the device, "<-" bytes read from it, "--" a change (lines, settings, open,
// close). One chunk of bytes, as it was written or read, is one group of lines of up to
// kTraceBytesPerLine bytes each, all with the chunk's time; the hex number after the arrow is the
// offset of the line's first byte in its chunk, so 0000 starts a group. The text column shows
// bytes 0x20 to 0x7e as they are and every other byte as '.'.

inline constexpr int kTraceBytesPerLine = 16;

// "2026-12-13T18:01:02.123456Z"
QByteArray TraceTime(std::chrono::system_clock::time_point when);

QByteArray TraceBytesLines(const QByteArray& time, int com, PortTraceSink::Direction direction,
                           const QByteArray& data);

// The change's text is made printable (a line never breaks inside it).
QByteArray TraceChangeLine(const QByteArray& time, int com, const QString& what);

} // namespace corvanet
