// examples/client, the program an application developer starts from, run against a real
// "tarlink serve" over loopback TCP with a pty as the device: it carries bytes both ways, and when
// it cannot connect or the server does not open its COM it says why at once and exits non-zero.

#include "support/FreePort.h"
#include "support/PtyPair.h"
#include "support/RowName.h"
#include "support/TarlinkProcess.h"
#include "support/WirePeer.h"

#include "protocol/Catalogue.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using testsupport::PrintTo; // gtest prints table rows by name

using namespace corvanet::protocol;
using testsupport::PtyPair;
using testsupport::TarlinkProcess;
using testsupport::WirePeer;

// The example's run: its exit code, and what it wrote on each stream.
struct Outcome {
    int exitCode = -1;
    QString out;
    QString err;
};

// COM1 on a pty, COM3 on a path with no device behind it, COM2 not served at all (the server
// would otherwise find the missing path the test environment names for every COM).
class ClientExample : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_device.isValid());
        m_server = std::make_unique<TarlinkProcess>(
            TarlinkProcess::serveArguments(
                0, {{1, m_device.slavePath()}, {3, QStringLiteral("/dev/corvanet-test-no-such-device")}}),
            std::function<void()> {}, QMap<QString, QString> {{QStringLiteral("CORVANET_COM2"), QString()}});
        m_port = m_server->listeningPort();
        ASSERT_NE(m_port, 0) << m_server->stderrText().toStdString();
    }

    static void start(QProcess& example, quint16 port, int com, const QString& text)
    {
        example.start(QStringLiteral(CORVANET_CLIENT_EXAMPLE),
                      {QStringLiteral("127.0.0.1"), QString::number(port), QString::number(com), text});
    }

    static Outcome finish(QProcess& example)
    {
        // Bounded far above the example's own two seconds of listening: a wait for an answer
        // that came long ago shows as a failed test, not as a slow one.
        example.waitForFinished(60000);
        return {example.exitStatus() == QProcess::NormalExit ? example.exitCode() : -1,
                QString::fromLocal8Bit(example.readAllStandardOutput()),
                QString::fromLocal8Bit(example.readAllStandardError())};
    }

    PtyPair m_device;
    std::unique_ptr<TarlinkProcess> m_server;
    quint16 m_port = 0;
};

TEST_F(ClientExample, SendsItsTextAndPrintsWhatTheDeviceAnswers)
{
    QProcess example;
    start(example, m_port, 1, QStringLiteral("ping"));
    EXPECT_EQ(m_device.readFromPort(4, 30000), QByteArray("ping")) << m_server->stderrText().toStdString();
    m_device.writeToPort("pong");
    const Outcome run = finish(example);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, QStringLiteral("pong\n"));
    EXPECT_EQ(run.err, QString());
}

enum class Before { Nothing, AnotherClientHoldsCom1 };

struct FailureCase {
    const char* name;
    bool serverListens; // false: a port that refuses connections
    Before before;
    int com;
    int exitCode;
    const char* step;   // the example's line: where it stopped ...
    const char* reason; // ... and, on the same line, why (the control's words)
};

const FailureCase kFailures[] = {
    {"ConnectRefused", false, Before::Nothing, 1, 1, "could not connect to 127.0.0.1:",
     ": Error has occur: / Description: Connection refused"},
    {"ComNotServed", true, Before::Nothing, 2, 3, "COM2 of 127.0.0.1:",
     "COM2 is not served here"},
    {"ComWithoutItsDevice", true, Before::Nothing, 3, 3, "COM3 of 127.0.0.1:",
     "/dev/corvanet-test-no-such-device) does not exist"},
    {"ComHeldByAnotherClient", true, Before::AnotherClientHoldsCom1, 1, 3, "COM1 of 127.0.0.1:",
     "/ COM1 is held by a Tarlink client at 127.0.0.1:"},
};

class ClientExampleFailure : public ClientExample, public testing::WithParamInterface<FailureCase> {};

TEST_P(ClientExampleFailure, IsSaidInWordsWithANonZeroExit)
{
    const FailureCase& row = GetParam();
    WirePeer holder;
    if (row.before == Before::AnotherClientHoldsCom1) {
        ASSERT_TRUE(holder.connectTo(m_port));
        holder.send(SerialSetupRequest(testsupport::SetupOfPorts({1})));
        holder.send(OpenRequest(0));
        ASSERT_EQ(holder.portList(), "") << "COM1 is not held";
    }
    testsupport::UnlistenedPort nobodyListens;
    QProcess example;
    start(example, row.serverListens ? m_port : nobodyListens.port(), row.com, QStringLiteral("ping"));
    const Outcome run = finish(example);

    EXPECT_EQ(run.exitCode, row.exitCode) << run.err.toStdString();
    // The reason is on the line that says where the example stopped: it stopped because it was
    // told, not because it ran out of time waiting.
    const QStringList lines = run.err.split(u'\n').filter(QLatin1String(row.step));
    ASSERT_EQ(lines.size(), 1) << run.err.toStdString();
    EXPECT_TRUE(lines.front().contains(QLatin1String(row.reason))) << lines.front().toStdString();
    EXPECT_EQ(run.out, QString());
    EXPECT_TRUE(m_device.readAvailable().isEmpty()) << "the text reached the device";
}

INSTANTIATE_TEST_SUITE_P(Table, ClientExampleFailure, testing::ValuesIn(kFailures), testsupport::RowName());

} // namespace
