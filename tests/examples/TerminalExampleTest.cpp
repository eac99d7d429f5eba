// examples/terminal, one program on a local port (QSerialPort) and on a remote one
// (RemoteSerialPort) by a command-line switch: the same bytes reach the same device both ways.

#include "support/PtyPair.h"
#include "support/TarlinkProcess.h"
#include "support/Wait.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace {

using testsupport::PtyPair;
using testsupport::TarlinkProcess;

// Runs the terminal on `portName`, types a line, checks the device got it and the terminal
// printed the device's answer.
void typeAndHear(PtyPair& device, const QStringList& arguments)
{
    QProcess terminal;
    terminal.start(QStringLiteral(CORVANET_TERMINAL_EXAMPLE), arguments);
    ASSERT_TRUE(terminal.waitForStarted(5000));
    terminal.write("ping\n");
    EXPECT_EQ(device.readFromPort(5, 10000), QByteArray("ping\n")) << terminal.readAllStandardError().toStdString();
    device.writeToPort("pong\n");
    QByteArray printed;
    testsupport::waitUntil([&] {
        terminal.waitForReadyRead(50);
        printed += terminal.readAllStandardOutput();
        return printed.contains("pong");
    }, 10000);
    EXPECT_EQ(printed, QByteArray("pong\n")) << terminal.readAllStandardError().toStdString();
    terminal.closeWriteChannel(); // the end of input ends it
    ASSERT_TRUE(terminal.waitForFinished(10000));
    EXPECT_EQ(terminal.exitCode(), 0) << terminal.readAllStandardError().toStdString();
}

TEST(TerminalExample, RunsOnALocalPortAndOnARemoteOneAlike)
{
    PtyPair local;
    ASSERT_TRUE(local.isValid());
    typeAndHear(local, {local.slavePath()});

    PtyPair served;
    ASSERT_TRUE(served.isValid());
    TarlinkProcess server(TarlinkProcess::serveArguments(0, {{3, served.slavePath()}}));
    const quint16 port = server.listeningPort();
    ASSERT_NE(port, 0) << server.stderrText().toStdString();
    typeAndHear(served, {QStringLiteral("--remote"), QStringLiteral("tarlink://127.0.0.1:%1/COM3").arg(port)});
}

TEST(TerminalExample, SaysWhyARemotePortDoesNotOpen)
{
    QProcess terminal;
    terminal.start(QStringLiteral(CORVANET_TERMINAL_EXAMPLE), {QStringLiteral("--remote"), QStringLiteral("tarlink://127.0.0.1:1/COM3")});
    ASSERT_TRUE(terminal.waitForFinished(10000));
    EXPECT_EQ(terminal.exitCode(), 1);
    EXPECT_TRUE(terminal.readAllStandardError().contains("connection refused"));
}

} // namespace
