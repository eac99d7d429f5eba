/*
 * Provides one shared instance per test program that finds or starts a system D-Bus and an
 * avahi-daemon for DNS-SD tests. ensureRunning() first takes a machine-wide flock, then uses
 * either a running child or the machine's own daemon. Failing both, start() brings up the bus
 * through ensureSystemBus() and launches avahi-daemon, waiting for its startup line. m_own marks a
 * daemon this program started, which stop() may end and start() may bring back. The lock
 * descriptor stays open once taken, so the lock lasts until the process exits.
 */
#include "support/AvahiDaemon.h"

#include "support/Wait.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace testsupport {

namespace {

const QString kSystemBusSocket = QStringLiteral("/run/dbus/system_bus_socket");
// Bound for a started bus or daemon to come up, and for stop() to see the daemon gone.
constexpr int kStartMs = 15000;
// Four minutes for another test program to release the machine lock.
constexpr int kLockWaitMs = 240000;

// The bus counts as up only when its socket accepts a connection within one second; an existing
// socket file alone is not enough.
bool systemBusAnswers()
{
    QLocalSocket socket;
    socket.connectToServer(kSystemBusSocket);
    return socket.waitForConnected(1000);
}

// True only for a normal exit with code 0 within five seconds, so a missing or hanging program
// counts as false.
bool runs(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(5000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Sends SIGTERM first and kills only after five seconds; the reset leaves the pointer null, so
// later checks see nothing started.
void end(std::unique_ptr<QProcess>& process)
{
    if (!process)
        return;
    process->terminate();
    if (!process->waitForFinished(5000)) {
        process->kill();
        process->waitForFinished(2000);
    }
    process.reset();
}

// Only the last 600 characters of output go into an error message.
QString tail(QProcess& process)
{
    return QString::fromLocal8Bit(process.readAll()).right(600).trimmed();
}

} // namespace

AvahiDaemon& AvahiDaemon::instance()
{
    // Built on first use and shared by every test in the program.
    static AvahiDaemon daemon;
    return daemon;
}

bool AvahiDaemon::isAvahiRunning()
{
    return runs(QStringLiteral("avahi-daemon"), {QStringLiteral("--check")});
}

bool AvahiDaemon::takeMachineLock(QString* why)
{
    // Already held by this program; taking it again is not needed.
    if (m_lock >= 0)
        return true;
    const QByteArray path = QFile::encodeName(QDir::temp().filePath(QStringLiteral("corvanet-avahi-tests.lock")));
    // Mode 0666 lets test programs of any user open the same file, and O_CLOEXEC keeps started
    // daemons from inheriting the descriptor and holding the lock past this program's end.
    m_lock = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (m_lock < 0) {
        *why = QStringLiteral("cannot open the lock file %1").arg(QString::fromLocal8Bit(path));
        return false;
    }
    // Another test program that uses the daemon may run: wait for its end (bounded).
    if (!waitUntil([&] { return ::flock(m_lock, LOCK_EX | LOCK_NB) == 0; }, kLockWaitMs)) {
        *why = QStringLiteral("another test program held the Avahi daemon for %1 s").arg(kLockWaitMs / 1000);
        ::close(m_lock);
        // Reset so that a later call tries again from the start.
        m_lock = -1;
        return false;
    }
    return true;
}

bool AvahiDaemon::ensureRunning(QString* why)
{
    if (!takeMachineLock(why))
        return false;
    if (m_avahi && m_avahi->state() == QProcess::Running)
        return true;
    // Used only when nothing was started here; m_own stays false, so stop() refuses to touch it.
    if (!m_avahi && isAvahiRunning() && systemBusAnswers())
        return true; // the machine's own
    return start(why);
}

bool AvahiDaemon::ensureSystemBus(QString* why)
{
    if (systemBusAnswers())
        return true;
    if (geteuid() != 0) {
        *why = QStringLiteral("no system D-Bus runs, and starting one needs root");
        return false;
    }
    // The directory must exist before dbus-daemon --system can create its socket there.
    QDir().mkpath(QStringLiteral("/run/dbus"));
    m_bus = std::make_unique<QProcess>();
    m_bus->setProcessChannelMode(QProcess::MergedChannels);
    m_bus->start(QStringLiteral("dbus-daemon"), {QStringLiteral("--system"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile")});
    // Waiting ends early if dbus-daemon exits; the second check then treats that exit as a
    // failure.
    if (!waitUntil([&] { return systemBusAnswers() || m_bus->state() == QProcess::NotRunning; }, kStartMs)
        || !systemBusAnswers()) {
        *why = QStringLiteral("dbus-daemon --system did not start (is the dbus package installed?): %1").arg(tail(*m_bus));
        m_bus.reset();
        return false;
    }
    return true;
}

bool AvahiDaemon::start(QString* why)
{
    if (!ensureSystemBus(why))
        return false;
    if (isAvahiRunning()) {
        // This program's daemon was stopped and another now answers; taking it for ours would hide
        // that.
        if (m_own) {
            *why = QStringLiteral("another Avahi daemon took the place of this test's own");
            return false;
        }
        return true;
    }
    if (geteuid() != 0) {
        *why = QStringLiteral("no Avahi daemon runs, and starting one needs root");
        return false;
    }
    m_avahi = std::make_unique<QProcess>();
    m_avahi->setProcessChannelMode(QProcess::MergedChannels);
    m_avahi->start(QStringLiteral("avahi-daemon"), {QStringLiteral("--no-drop-root"), QStringLiteral("--no-chroot")});
    QString said;
    // Output is gathered until the startup line appears or the process exits; success needs the
    // line and a process still running.
    const bool started = waitUntil([&] {
        said += QString::fromLocal8Bit(m_avahi->readAll());
        return said.contains(QStringLiteral("Server startup complete")) || m_avahi->state() == QProcess::NotRunning;
    }, kStartMs) && m_avahi->state() == QProcess::Running;
    if (!started) {
        *why = QStringLiteral("avahi-daemon did not start (is the avahi-daemon package installed?): %1").arg(said.right(600).trimmed());
        end(m_avahi);
        return false;
    }
    // Stays true after stop(), so a later start() can tell a replacement daemon from its own.
    m_own = true;
    QProcess* avahi = m_avahi.get();
    // Output is read and dropped from now on, so the pipe never fills and stalls the daemon.
    QObject::connect(avahi, &QProcess::readyRead, avahi, [avahi] { avahi->readAll(); }); // its log is not kept
    return true;
}

bool AvahiDaemon::stop(QString* why)
{
    if (!m_own) {
        *why = QStringLiteral("the Avahi daemon is the machine's own, not this test's: it is not stopped");
        return false;
    }
    end(m_avahi);
    // The daemon counts as stopped only once avahi-daemon --check fails.
    if (!waitUntil([] { return !isAvahiRunning(); }, kStartMs)) {
        *why = QStringLiteral("the Avahi daemon did not stop");
        return false;
    }
    return true;
}

void AvahiDaemon::shutDown()
{
    end(m_avahi);
    // The daemon goes first because it talks over the bus.
    end(m_bus);
}

} // namespace testsupport
