#include "JournalLog.h"

#include <QDateTime>
#include <QStringList>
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

// The lines of an entry; a line break at the very end ends the last line, it starts none.
QStringList linesOf(const QString& text)
{
    QStringList lines = text.split(u'\n');
    if (lines.size() > 1 && lines.constLast().isEmpty())
        lines.removeLast();
    return lines;
}

void writeEntry(LogPriority priority, const QStringList& lines)
{
    const bool journal = LogToJournal();
    const QString front = journal ? QStringLiteral("<%1>").arg(int(priority))
                                  : QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) + u' ';
    QByteArray out;
    for (const QString& line : lines)
        out += (front + line).toLocal8Bit() + '\n';
    // One write per entry: lines of one entry stay together when other threads log as well.
    std::fwrite(out.constData(), 1, size_t(out.size()), stderr);
    std::fflush(stderr);
}

void toLog(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Qt aborts after a fatal message once this returns.
    static const bool patterned = qEnvironmentVariableIsSet("QT_MESSAGE_PATTERN");
    if (!patterned) {
        const QLatin1StringView category(context.category ? context.category : "default");
        WriteLogLines(priorityOf(type), category == QLatin1String("default") ? QString() : QString(category), message);
        return;
    }
    // Each line through Qt's own formatting, so that the pattern shapes every line.
    QStringList lines;
    for (const QString& line : linesOf(message))
        lines.append(qFormatLogMessage(type, context, line));
    writeEntry(priorityOf(type), lines);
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

void WriteLogLines(LogPriority priority, const QString& source, const QString& text)
{
    const QString name = !source.isEmpty() ? source + QStringLiteral(": ")
                         : LogToJournal()  ? QString()
                                           : QStringLiteral("tarlink: ");
    QStringList lines;
    for (const QString& line : linesOf(text))
        lines.append(name + line);
    writeEntry(priority, lines);
}

void InstallLogMessageHandler()
{
    qInstallMessageHandler(toLog);
}

} // namespace corvanet
