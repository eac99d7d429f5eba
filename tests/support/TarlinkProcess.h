#pragma once

#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <functional>

namespace testsupport {

// One run of the tarlink program as a child process. Only the COM ports given with --com
// exist for it (every CORVANET_COMn points at a missing path), so what it lists and opens
// depends on the test's devices alone. Ended with SIGTERM (so it closes its ports), then
// killed if it does not stop in time.
class TarlinkProcess {
public:
    static constexpr char kStderrIsJournal[] = "<the child's stderr>";

    // inChild, when given, runs in the child between fork and exec (async-signal-safe calls
    // only), e.g. to lower one of its limits. `environment` adds to (or replaces in) the test's
    // own environment, less JOURNAL_STREAM: the child writes its log as to a terminal unless the
    // test gives it one. JOURNAL_STREAM set to kStderrIsJournal names the child's own stderr, as
    // the service manager does for a service whose output goes to the journal.
    explicit TarlinkProcess(const QStringList& arguments, const std::function<void()>& inChild = {},
                            const QMap<QString, QString>& environment = {});
    ~TarlinkProcess();
    TarlinkProcess(const TarlinkProcess&) = delete;
    TarlinkProcess& operator=(const TarlinkProcess&) = delete;

    // "serve" on 127.0.0.1 at this port, serving the given COM numbers with the given devices.
    static QStringList serveArguments(quint16 port, const QMap<int, QString>& comDevices);

    // All of stderr so far.
    QString stderrText();
    int countInStderr(const QString& text) { return int(stderrText().count(text)); }
    // Waits (bounded) until stderr holds text `times` times; false early if the child ended.
    bool waitForStderr(const QString& text, int times = 1, int timeoutMs = 10000);
    // The TCP port it says it listens on; 0 when it did not say so in time.
    quint16 listeningPort(int timeoutMs = 15000);
    // The TCP port of its RFC 2217 listener for COM `com` ("--rfc2217 0=com" lets it choose one);
    // 0 when it did not say so in time.
    quint16 rfc2217Port(int com, int timeoutMs = 15000);
    // The TCP port of its --status listener; 0 when it did not say so in time.
    quint16 statusPort(int timeoutMs = 15000);
    // Waits (bounded) for the process to end on its own.
    bool waitForExit(int timeoutMs = 15000);

    bool isRunning() const { return m_process.state() == QProcess::Running; }
    QProcess& process() { return m_process; }

private:
    // The first number that `pattern` captures in stderr (bounded wait); 0 when none came.
    quint16 portSaid(const QRegularExpression& pattern, int timeoutMs);

    QProcess m_process;
    QString m_stderr;
};

} // namespace testsupport
