#pragma once

#include <QByteArray>

namespace corvanet {

// How much a line of the log matters, ranked as syslog and the journal rank it.
enum class LogPriority { Error = 3, Warning = 4, Info = 6, Debug = 7 };

// True when stderr goes to the systemd journal: the service manager sets JOURNAL_STREAM to the
// device and inode of the stream it gives a service whose output it collects, and stderr is that
// stream. Decided once, at the first call.
bool LogToJournal();

// Writes text to stderr, each line ending in a newline. While the log goes to the journal, every
// line starts with "<N>", N the priority, so that "journalctl -p warning" can pick it out;
// otherwise the text is written unchanged.
void WriteLogLines(LogPriority priority, const QByteArray& text);

// While the log goes to the journal, Qt's messages (the library's logging categories) are written
// through WriteLogLines with the priority of their kind; otherwise Qt's own handler stays.
void InstallJournalMessageHandler();

} // namespace corvanet
