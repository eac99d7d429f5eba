#include "ClientServeProcess.h"

#include "support/FreePort.h"
#include "support/Wait.h"

#include <QProcessEnvironment>

namespace clienttest {

ClientServeProcess::ClientServeProcess(const QMap<int, QString>& comDevices)
    : m_port(testsupport::freeTcpPort())
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // All sixteen COM variables get a path that does not exist, and the --com arguments below name
    // the devices that are served.
    for (int n = 1; n <= 16; ++n)
        env.insert(QStringLiteral("CORVANET_COM%1").arg(n), QStringLiteral("/nonexistent/corvanet-com%1").arg(n));
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    m_process.setProcessEnvironment(env);

    QStringList arguments {QStringLiteral("serve"), QStringLiteral("--listen"), QString::number(m_port),
                           QStringLiteral("--bind"), QStringLiteral("127.0.0.1")};
    for (auto it = comDevices.cbegin(); it != comDevices.cend(); ++it)
        arguments << QStringLiteral("--com") << QStringLiteral("%1=%2").arg(it.key()).arg(it.value());
    // SeparateChannels keeps stdout out of what log() reads.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(QStringLiteral(TARLINK_BINARY), arguments);
}

ClientServeProcess::~ClientServeProcess()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

// readAllStandardError returns only bytes not read before, so each call appends them and returns
// the whole text.
QString ClientServeProcess::log()
{
    m_log += QString::fromLocal8Bit(m_process.readAllStandardError());
    return m_log;
}

bool ClientServeProcess::waitForLog(const QString& text, int timeoutMs)
{
    // Also stops once the process has ended, so a server that exits without the text fails early;
    // the second check decides the result.
    return testsupport::waitUntil([&] { return log().contains(text) || m_process.state() == QProcess::NotRunning; },
                                  timeoutMs)
        && log().contains(text);
}

bool ClientServeProcess::waitUntilListening(int timeoutMs)
{
    return m_process.waitForStarted(timeoutMs) && waitForLog(QStringLiteral("listening on"), timeoutMs);
}

} // namespace clienttest
