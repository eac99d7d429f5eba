#pragma once

#include <QMap>
#include <QProcess>
#include <QString>

namespace clienttest {

// `tarlink serve` as a child process, listening on 127.0.0.1 at a free port, serving the COM
// port numbers given with the given devices. Every other COM number points at a path that does
// not exist, so that the server's port listing depends on those devices only.
class ClientServeProcess {
public:
    explicit ClientServeProcess(const QMap<int, QString>& comDevices);
    ~ClientServeProcess(); // SIGTERM, then a bounded wait; killed if it does not end
    ClientServeProcess(const ClientServeProcess&) = delete;
    ClientServeProcess& operator=(const ClientServeProcess&) = delete;

    // Waits (bounded) until the server says it listens.
    bool waitUntilListening(int timeoutMs = 10000);
    // Waits (bounded) until the server has said `text` (in its log on stderr).
    bool waitForLog(const QString& text, int timeoutMs = 10000);
    quint16 port() const { return m_port; }
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    // Everything the server wrote to stderr so far.
    QString log();

private:
    QProcess m_process;
    quint16 m_port = 0;
    QString m_log;
};

} // namespace clienttest
