#pragma once

#include <QString>

namespace corvanet {

// How much a line of the log matters, ranked as syslog and the journal rank it.
enum class LogPriority { Error = 3, Warning = 4, Info = 6, Debug = 7 };

// True when stderr goes to the systemd journal: the service manager sets JOURNAL_STREAM to the
// device and inode of the stream it gives a service whose output it collects, and stderr is that
// stream. Decided once, at the first call.
bool LogToJournal();

// Writes one entry of the log to stderr: each line of `text` as a line of its own, so that no
// line of the log goes without what places it. A line is "SOURCE: text", SOURCE being the part of
// the program that speaks (a logging category such as "corvanet.server"); an empty source is
// tarlink itself, "tarlink". In front of it goes, while the log goes to the journal, "<N>", N the
// priority (so that "journalctl -p warning" can pick it out; the journal adds the time and the
// program's name itself, so tarlink's own lines carry no "tarlink: "), and otherwise the time in
// UTC with milliseconds, ISO 8601 ("2026-12-14T01:59:41.815Z").
void WriteLogLines(LogPriority priority, const QString& source, const QString& text);

// Qt's messages (the library's logging categories) go through WriteLogLines with the priority of
// their kind and their category as the source; with QT_MESSAGE_PATTERN set, the pattern shapes
// each line instead.
void InstallLogMessageHandler();

} // namespace corvanet
