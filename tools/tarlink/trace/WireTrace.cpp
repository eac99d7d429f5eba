/*
 * Takes every traced chunk and port change as the server's trace sink, formats them with
 * TraceFormat, and appends them to one TraceFile, or to a TraceFile per COM that is opened on that
 * COM's first line. A zero-interval timer gathers the flushes of one event-loop pass into one.
 * start() must succeed before anything is received. stop() clears the sink and closes every file,
 * and it is said once whether a failed append, a failed flush or a file's failed() signal called
 * it. The destructor instead finishes the files, so held bytes still go out.
 */
#include "WireTrace.h"

#include "../Say.h"
#include "TraceFormat.h"
#include "serving/PortClaims.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <chrono>
#include <csignal>
#include <unistd.h>

namespace corvanet {

WireTrace::WireTrace(const Target& target)
    : m_target(target)
{
    // A zero interval: the timer fires once the event loop has handled what is pending, so
    // everything a pass traced goes out together.
    m_flushSoon.setSingleShot(true);
    m_flushSoon.setInterval(0);
    connect(&m_flushSoon, &QTimer::timeout, this, &WireTrace::flush);
}

WireTrace::~WireTrace()
{
    // The sink is cleared only while it is still this object, so a sink set by someone else stays.
    if (ServerActivity::traceSink() == this)
        ServerActivity::setTraceSink(nullptr);
    // After stop(), or when start() failed, the files are already closed and the reason was said,
    // so nothing is finished.
    if (!m_receiving)
        return;
    if (m_single)
        m_single->finish();
    for (const auto& [com, file] : m_perCom)
        file->finish();
}

bool WireTrace::start(QString* error)
{
    // A reader of a FIFO that goes away makes the next write fail with EPIPE, which stops the
    // trace; the signal that comes with it would otherwise end the whole server.
    std::signal(SIGPIPE, SIG_IGN);
    if (!m_target.file.isEmpty()) {
        m_single = std::make_unique<TraceFile>(m_target.file, m_target.maxBytesPerFile);
        // One file carries every COM, so a rotated file begins with the state of all held ports.
        m_single->setBeginning([this] { return stateLines(0); });
        connect(m_single.get(), &TraceFile::failed, this, &WireTrace::stop);
        if (!m_single->open(error))
            return false;
    } else {
        const QFileInfo folder(m_target.folder);
        if (!QDir().mkpath(m_target.folder) || !folder.isDir()) {
            *error = QStringLiteral("cannot make the folder %1").arg(m_target.folder);
            return false;
        }
        // Write permission is needed to create COMn.trace; search permission is needed to open it.
        if (::access(QFile::encodeName(m_target.folder).constData(), W_OK | X_OK) != 0) {
            *error = QStringLiteral("cannot write in the folder %1").arg(m_target.folder);
            return false;
        }
        // A file of the trace's own names that is a link is refused now rather than at the
        // port's first line, while the operator is there to read why.
        static const QRegularExpression traceName(QStringLiteral("^COM[1-9][0-9]*\\.trace$"));
        const QDir dir(m_target.folder);
        const QDir::Filters everything = QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot;
        // Hidden and system entries are listed too; on Unix, QDir::System includes broken links.
        // The pattern matches names such as COM3.trace, but not COM3.trace.1.
        for (const QString& name : dir.entryList(everything)) {
            if (traceName.match(name).hasMatch() && QFileInfo(dir.filePath(name)).isSymLink()) {
                *error = QStringLiteral("%1 is a symbolic link: not followed").arg(dir.filePath(name));
                return false;
            }
        }
    }
    m_receiving = true;
    ServerActivity::setTraceSink(this);
    return true;
}

QString WireTrace::describe() const
{
    // Whole MiB, rounded down: a bound of 1.5 MiB shows as 1.
    const qint64 mib = m_target.maxBytesPerFile / (1024 * 1024);
    // A device or FIFO never rotates, so no .1 file is named.
    if (m_single && !m_single->rotates())
        return m_target.file;
    if (m_single)
        return QStringLiteral("%1 (and %1.1 once it passes %2 MiB)").arg(m_target.file).arg(mib);
    return QStringLiteral("%1/COMn.trace (and COMn.trace.1 once one passes %2 MiB)")
        .arg(QDir::cleanPath(m_target.folder))
        .arg(mib);
}

void WireTrace::bytes(int com, Direction direction, const QByteArray& data)
{
    if (!m_receiving || data.isEmpty())
        return;
    // Kept so that stateLines, called from a rotation inside append, stamps the state lines with
    // this event's time.
    m_time = TraceTime(std::chrono::system_clock::now());
    write(com, TraceBytesLines(m_time, com, direction, data));
}

void WireTrace::change(int com, const QString& what)
{
    if (!m_receiving)
        return;
    m_time = TraceTime(std::chrono::system_clock::now());
    write(com, TraceChangeLine(m_time, com, what));
}

void WireTrace::write(int com, const QByteArray& lines)
{
    QString error;
    TraceFile* file = fileOf(com, &error);
    // The reason is in error whether opening or appending failed; a failed append has already
    // closed that file.
    if (!file || !file->append(lines, &error)) {
        stop(error);
        return;
    }
    // When the timer is already active, one flush is already due for this pass.
    if (!m_flushSoon.isActive())
        m_flushSoon.start();
}

QByteArray WireTrace::stateLines(int com) const
{
    // With the time of the lines that follow them: a file's times never go back.
    QByteArray lines;
    for (int number : PortClaims::heldNumbers()) {
        if (com == 0 || number == com)
            lines += TraceChangeLine(m_time, number, QStringLiteral("in force: ") + PortClaims::describeHolding(number));
    }
    return lines;
}

TraceFile* WireTrace::fileOf(int com, QString* error)
{
    if (m_single)
        return m_single.get();
    // operator[] inserts an empty pointer for a new COM. It is erased on failure, so the next line
    // tries to open the file again.
    std::unique_ptr<TraceFile>& file = m_perCom[com];
    if (!file) {
        auto opened = std::make_unique<TraceFile>(
            QDir(m_target.folder).filePath(QStringLiteral("COM%1.trace").arg(com)), m_target.maxBytesPerFile);
        opened->setBeginning([this, com] { return stateLines(com); });
        connect(opened.get(), &TraceFile::failed, this, &WireTrace::stop);
        if (!opened->open(error)) {
            m_perCom.erase(com);
            return nullptr;
        }
        file = std::move(opened);
    }
    return file.get();
}

void WireTrace::flush()
{
    QString error;
    if (m_single && !m_single->flush(&error)) {
        stop(error);
        return;
    }
    // Stops at the first file that fails; stop() then closes the rest with their held lines.
    for (const auto& [com, file] : m_perCom) {
        if (!file->flush(&error)) {
            stop(error);
            return;
        }
    }
}

void WireTrace::stop(const QString& reason)
{
    // stop() can come more than once, for example from a file's failed() and then from a later
    // append, but it is said only once.
    if (!m_receiving)
        return;
    m_receiving = false;
    m_flushSoon.stop();
    if (ServerActivity::traceSink() == this)
        ServerActivity::setTraceSink(nullptr);
    sayError(QStringLiteral("trace stopped: %1").arg(reason));
    // Files are closed, not finished: held lines are discarded and not counted as lost.
    if (m_single)
        m_single->close();
    for (const auto& [com, file] : m_perCom)
        file->close();
}

} // namespace corvanet
