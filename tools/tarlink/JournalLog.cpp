#include "JournalLog.h"

#include <QString>
#include <QtGlobal>

#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

namespace corvanet {

namespace {

LogPriority priorityOf(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return LogPriority::Debug;
    case QtInfoMsg:
        return LogPriority::Info;
    case QtWarningMsg:
        return LogPriority::Warning;
    case QtCriticalMsg:
    case QtFatalMsg:
        break;
    }
    return LogPriority::Error;
}

void toJournal(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // The same text as Qt's own handler writes (QT_MESSAGE_PATTERN still applies); Qt aborts
    // after a fatal message once this returns.
    WriteLogLines(priorityOf(type), qFormatLogMessage(type, context, message).toLocal8Bit());
}

} // namespace

bool LogToJournal()
{
    // The service manager names the stream it connected as "device:inode"; a program started
    // from such a service (a shell, say) inherits the variable with another stderr, which is then
    // no journal.
    static const bool journal = [] {
        const QByteArray stream = qgetenv("JOURNAL_STREAM");
        unsigned long long device = 0, inode = 0;
        struct stat stderrStat {};
        return std::sscanf(stream.constData(), "%llu:%llu", &device, &inode) == 2
               && ::fstat(STDERR_FILENO, &stderrStat) == 0 && stderrStat.st_dev == device && stderrStat.st_ino == inode;
    }();
    return journal;
}

void WriteLogLines(LogPriority priority, const QByteArray& text)
{
    if (!LogToJournal()) {
        std::fprintf(stderr, "%s\n", text.constData());
        return;
    }
    // One prefix per line: the journal reads each line as an entry of its own.
    const int level = int(priority);
    qsizetype start = 0;
    do {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        std::fprintf(stderr, "<%d>%.*s\n", level, int(end - start), text.constData() + start);
        start = end + 1;
    } while (start < text.size());
}

void InstallJournalMessageHandler()
{
    if (LogToJournal())
        qInstallMessageHandler(toJournal);
}

} // namespace corvanet
