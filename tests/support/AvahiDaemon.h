#pragma once

#include <QProcess>
#include <QString>

#include <memory>

namespace testsupport {

// The Avahi daemon and the system D-Bus it talks over, for tests of DNS-SD. When neither runs,
// starts them as children of the test ("dbus-daemon --system" and "avahi-daemon --no-drop-root
// --no-chroot", which need root) and ends them when the test program ends; a daemon the machine
// already runs is used as it is. Tests that use it share one daemon on the machine, so a test
// program holds a lock file from its first use of the daemon to its end: such programs run one
// at a time whoever starts them.
class AvahiDaemon {
public:
    static AvahiDaemon& instance();

    // The daemon runs (started if need be); false with the reason in *why.
    bool ensureRunning(QString* why);
    // Whether the daemon is this test program's own, so that it may be stopped and started.
    bool isOwn() const { return m_own; }
    // Stops (and starts again) the daemon of this test program; false with the reason in *why.
    bool stop(QString* why);
    bool start(QString* why);
    // Ends what was started (the daemon, then the bus).
    void shutDown();

    static bool isAvahiRunning();

private:
    AvahiDaemon() = default;
    bool ensureSystemBus(QString* why);
    bool takeMachineLock(QString* why);

    int m_lock = -1; // the lock file, held once taken

    std::unique_ptr<QProcess> m_bus;
    std::unique_ptr<QProcess> m_avahi;
    bool m_own = false; // the daemon is (or was, while stopped) this program's
};

} // namespace testsupport
