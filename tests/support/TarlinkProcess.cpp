#include "support/TarlinkProcess.h"

#include "support/Wait.h"

#include <QProcessEnvironment>

namespace testsupport {

TarlinkProcess::TarlinkProcess(const QStringList& arguments, const std::function<void()>& inChild,
                               const QMap<QString, QString>& extraEnvironment)
{
    if (inChild)
        m_process.setChildProcessModifier(inChild);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (int n = 1; n <= 16; ++n)
        environment.insert(QStringLiteral("CORVANET_COM%1").arg(n), QStringLiteral("/nonexistent/corvanet-com%1").arg(n));
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    environment.remove(QStringLiteral("JOURNAL_STREAM")); // tests run under a service read plain lines
    for (auto it = extraEnvironment.cbegin(); it != extraEnvironment.cend(); ++it)
        environment.insert(it.key(), it.value());
    const bool stderrIsJournal = environment.value(QStringLiteral("JOURNAL_STREAM")) == QLatin1String(kStderrIsJournal);
    if (stderrIsJournal)
        environment.remove(QStringLiteral("JOURNAL_STREAM"));
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    QString program = QStringLiteral(TARLINK_BINARY);
    QStringList programArguments = arguments;
    if (stderrIsJournal) {
        // The stream's device and inode are known only once the child has its stderr: a shell
        // reads them and becomes tarlink (same process, so signals still reach it).
        programArguments = QStringList {QStringLiteral("-c"),
                                        QStringLiteral("JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2) exec \"$0\" \"$@\""),
                                        program}
                           + arguments;
        program = QStringLiteral("/bin/sh");
    }
    // A benchmark may run the program under a tool (a profiler): TARLINK_WRAPPER holds the tool's
    // command line, and the program with its arguments follows it.
    const QStringList wrapper = QProcess::splitCommand(qEnvironmentVariable("TARLINK_WRAPPER"));
    if (wrapper.isEmpty())
        m_process.start(program, programArguments);
    else
        m_process.start(wrapper.front(), wrapper.mid(1) << program << programArguments);
}

TarlinkProcess::~TarlinkProcess()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate(); // lets it close its ports
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QStringList TarlinkProcess::serveArguments(quint16 port, const QMap<int, QString>& comDevices)
{
    QStringList arguments {QStringLiteral("serve"), QStringLiteral("--listen"), QString::number(port),
                           QStringLiteral("--bind"), QStringLiteral("127.0.0.1")};
    for (auto it = comDevices.cbegin(); it != comDevices.cend(); ++it)
        arguments << QStringLiteral("--com") << QStringLiteral("%1=%2").arg(it.key()).arg(it.value());
    return arguments;
}

QString TarlinkProcess::stderrText()
{
    m_stderr += QString::fromLocal8Bit(m_process.readAllStandardError());
    return m_stderr;
}

bool TarlinkProcess::waitForStderr(const QString& text, int times, int timeoutMs)
{
    waitUntil([&] { return countInStderr(text) >= times || m_process.state() == QProcess::NotRunning; }, timeoutMs);
    return countInStderr(text) >= times;
}

quint16 TarlinkProcess::listeningPort(int timeoutMs)
{
    // The line's own words start after its source ("tarlink: ") or, under the journal, its
    // priority; the RFC 2217 listeners' lines say "listening on" too, after "RFC 2217".
    static const QRegularExpression said(
        QStringLiteral("(?:tarlink: |<6>)listening on 127\\.0\\.0\\.1 port (\\d+)"));
    return portSaid(said, timeoutMs);
}

quint16 TarlinkProcess::rfc2217Port(int com, int timeoutMs)
{
    const QRegularExpression said(QStringLiteral("RFC 2217 listening on \\S+ port (\\d+) for COM%1\\b").arg(com));
    return portSaid(said, timeoutMs);
}

quint16 TarlinkProcess::statusPort(int timeoutMs)
{
    static const QRegularExpression said(QStringLiteral("(?:tarlink: |<6>)status on https?://\\S+:(\\d+)/"));
    return portSaid(said, timeoutMs);
}

quint16 TarlinkProcess::portSaid(const QRegularExpression& pattern, int timeoutMs)
{
    const auto saidOrEnded = [&] {
        return pattern.match(stderrText()).hasMatch() || m_process.state() == QProcess::NotRunning;
    };
    waitUntil(saidOrEnded, timeoutMs);
    const QRegularExpressionMatch match = pattern.match(stderrText());
    return match.hasMatch() ? quint16(match.captured(1).toUInt()) : 0;
}

bool TarlinkProcess::waitForExit(int timeoutMs)
{
    return waitUntil([&] { return m_process.state() == QProcess::NotRunning; }, timeoutMs);
}

} // namespace testsupport
