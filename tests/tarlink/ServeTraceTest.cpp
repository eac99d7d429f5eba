// "tarlink serve --trace FILE / --trace-dir DIR": a real serve process with ptys as devices and
// a raw wire client. The trace holds exactly the bytes that went each way, in order, in groups as
// they came, with the changes between them; its files keep their bound; a trace that cannot be
// written stops at start (exit 1) or, later, stops alone while serving goes on.

#include "support/PtyPair.h"
#include "support/RowName.h"
#include "support/TarlinkProcess.h"
#include "support/Wait.h"
#include "support/WirePeer.h"

#include "protocol/Catalogue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace {

using testsupport::PrintTo; // gtest prints table rows by name

using namespace corvanet::protocol;
using testsupport::PtyPair;
using testsupport::TarlinkProcess;
using testsupport::waitUntil;
using testsupport::WirePeer;

constexpr qint64 kMiB = 1024 * 1024;
constexpr int kBytesPerLine = 16;

// Request "1" with every port on COM k+1 at `settings`, no handshaking.
Message serialSetup(const std::string& settings)
{
    std::array<PortSerialFields, kPortCount> ports;
    for (int k = 0; k < int(ports.size()); ++k)
        ports[size_t(k)] = {settings, "0", std::to_string(k + 1)};
    return SerialSetupRequest(ports);
}

// One line of a trace file.
struct TraceLine {
    QByteArray time;
    int com = 0;
    QByteArray mark; // "->" to the device, "<-" from it, "--" a change
    qint64 offset = 0;
    QByteArray bytes;
    QString change;
    qint64 size = 0; // in the file, with its newline
};

QByteArray printable(const QByteArray& bytes)
{
    QByteArray text;
    for (char c : bytes)
        text += uchar(c) >= 0x20 && uchar(c) <= 0x7e ? c : '.';
    return text;
}

// Every line of a trace file. A line of another shape, a text column that does not show its
// bytes, a group that does not go on where its last line ended or a time that goes back fails
// the test.
std::vector<TraceLine> readTrace(const QString& path)
{
    static const QRegularExpression bytesLine(QStringLiteral(
        "^(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z) COM(\\d+) (->|<-) ([0-9a-f]{4,})  (.{47})  \\|(.*)\\|$"));
    static const QRegularExpression changeLine(
        QStringLiteral("^(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z) COM(\\d+) -- (.+)$"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    std::vector<TraceLine> lines;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        if (raw.isEmpty())
            continue;
        const QString text = QString::fromLatin1(raw);
        TraceLine line;
        line.size = raw.size() + 1;
        if (const QRegularExpressionMatch m = bytesLine.match(text); m.hasMatch()) {
            line.time = m.captured(1).toLatin1();
            line.com = m.captured(2).toInt();
            line.mark = m.captured(3).toLatin1();
            line.offset = m.captured(4).toLongLong(nullptr, 16);
            const QString hex = m.captured(5);
            line.bytes = QByteArray::fromHex(hex.toLatin1());
            EXPECT_EQ(hex.trimmed().size(), line.bytes.size() * 3 - 1) << raw.toStdString();
            EXPECT_TRUE(line.bytes.size() >= 1 && line.bytes.size() <= kBytesPerLine) << raw.toStdString();
            EXPECT_EQ(m.captured(6).toLatin1(), printable(line.bytes)) << raw.toStdString();
        } else if (const QRegularExpressionMatch c = changeLine.match(text); c.hasMatch()) {
            line.time = c.captured(1).toLatin1();
            line.com = c.captured(2).toInt();
            line.mark = "--";
            line.change = c.captured(3);
        } else {
            ADD_FAILURE() << "not a trace line: " << raw.toStdString();
            continue;
        }
        if (!lines.empty()) {
            const TraceLine& before = lines.back();
            EXPECT_LE(before.time, line.time) << "the time goes back at: " << raw.toStdString();
            if (line.mark != "--" && line.offset != 0) { // a group goes on
                EXPECT_EQ(before.mark, line.mark) << raw.toStdString();
                EXPECT_EQ(before.time, line.time) << raw.toStdString();
                EXPECT_EQ(before.offset + kBytesPerLine, line.offset) << raw.toStdString();
                EXPECT_EQ(before.bytes.size(), kBytesPerLine) << raw.toStdString();
            }
        } else {
            EXPECT_TRUE(line.mark == "--" || line.offset == 0) << "a file begins inside a group: " << raw.toStdString();
        }
        lines.push_back(line);
    }
    return lines;
}

// The bytes of every line with this mark, in order.
QByteArray bytesOf(const std::vector<TraceLine>& lines, const char* mark)
{
    QByteArray bytes;
    for (const TraceLine& line : lines)
        if (line.mark == mark)
            bytes += line.bytes;
    return bytes;
}

// Where the first line of this mark (and, for changes, starting with `change`) is; -1 when none.
qsizetype firstOf(const std::vector<TraceLine>& lines, const char* mark, const QString& change = {})
{
    for (size_t k = 0; k < lines.size(); ++k)
        if (lines[k].mark == mark && lines[k].change.startsWith(change))
            return qsizetype(k);
    return -1;
}

qsizetype lastOf(const std::vector<TraceLine>& lines, const char* mark)
{
    for (size_t k = lines.size(); k-- > 0;)
        if (lines[k].mark == mark)
            return qsizetype(k);
    return -1;
}

// The file size of the largest group (the lines of one chunk).
qint64 largestGroup(const std::vector<TraceLine>& lines)
{
    qint64 largest = 0;
    qint64 group = 0;
    for (const TraceLine& line : lines) {
        group = line.mark != "--" && line.offset != 0 ? group + line.size : line.size;
        largest = qMax(largest, group);
    }
    return largest;
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Waits (bounded) until the file holds `text`: the trace is written out at the end of an event
// loop pass of the server, not at once.
bool waitForInFile(const QString& path, const QByteArray& text, int timeoutMs = 10000)
{
    return waitUntil([&] { return contents(path).contains(text); }, timeoutMs);
}

class ServeTrace : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_pty.isValid());
        ASSERT_TRUE(m_pty2.isValid());
        ASSERT_TRUE(m_dir.isValid());
    }

    // serve with COM1 and COM2 on the ptys and the given trace options.
    void start(const QStringList& traceOptions)
    {
        m_server = std::make_unique<TarlinkProcess>(
            TarlinkProcess::serveArguments(0, {{1, m_pty.slavePath()}, {2, m_pty2.slavePath()}}) + traceOptions);
        m_port = m_server->listeningPort();
        ASSERT_NE(m_port, 0) << m_server->stderrText().toStdString();
    }

    // Connects, sets every port to 115200,N,8,1 and opens the given ports with reading on.
    void connectAndOpen(WirePeer& peer, std::initializer_list<int> ports = {0})
    {
        ASSERT_TRUE(peer.connectTo(m_port));
        peer.send(serialSetup("115200,N,8,1"));
        for (int port : ports) {
            peer.send(OpenRequest(port));
            peer.send(RxRequest(true, port));
        }
        EXPECT_EQ(peer.portList(), ports.size() == 1 ? "2 " : "");
    }

    void closeAll(WirePeer& peer, std::initializer_list<int> ports = {0})
    {
        for (int port : ports)
            peer.send(CloseRequest(port));
        EXPECT_EQ(peer.portList(), "1 2 ");
    }

    QString path(const char* name) const { return m_dir.filePath(QLatin1String(name)); }

    PtyPair m_pty;
    PtyPair m_pty2;
    QTemporaryDir m_dir;
    std::unique_ptr<TarlinkProcess> m_server;
    quint16 m_port = 0;
};

TEST_F(ServeTrace, HoldsAKnownExchangeWithItsChangesInOrder)
{
    const QString trace = path("wire.trace");
    start({QStringLiteral("--trace"), trace});
    EXPECT_TRUE(m_server->stderrText().contains(QStringLiteral("tarlink: tracing the served ports to %1").arg(trace)));
    WirePeer peer;
    connectAndOpen(peer);

    // Every byte value that needs the dot, and long enough to wrap onto four lines.
    QByteArray toDevice("Hello\r\n");
    for (int b = 0; b < 32; ++b)
        toDevice += char(b);
    toDevice += QByteArray("\x7f\x80\xfe\xff|bar|", 10);
    peer.transmit(toDevice, 0);
    ASSERT_EQ(m_pty.readFromPort(int(toDevice.size())), toDevice);

    peer.send(DtrRequest(false, 0));
    peer.send(serialSetup("9600,N,8,1"));
    EXPECT_EQ(peer.portList(), "2 "); // every request before it was carried out

    const QByteArray fromDevice("world \x01\x02\x03 answers\r\n", 20);
    m_pty.writeToPort(fromDevice);
    ASSERT_EQ(peer.waitForData(0, fromDevice.size()), fromDevice);
    closeAll(peer);
    ASSERT_TRUE(waitForInFile(trace, " COM1 -- closed\n")) << contents(trace).toStdString();

    const std::vector<TraceLine> lines = readTrace(trace);
    ASSERT_FALSE(lines.empty());
    for (const TraceLine& line : lines)
        EXPECT_EQ(line.com, 1);
    EXPECT_EQ(bytesOf(lines, "->"), toDevice);
    EXPECT_EQ(bytesOf(lines, "<-"), fromDevice);
    EXPECT_EQ(firstOf(lines, "--", QStringLiteral("opened: 115200,N,8,1, handshaking 0")), 0)
        << contents(trace).toStdString();
    const qsizetype dtrOff = firstOf(lines, "--", QStringLiteral("DTR off"));
    const qsizetype settings = firstOf(lines, "--", QStringLiteral("settings 9600,N,8,1"));
    EXPECT_GT(firstOf(lines, "->"), 0);
    EXPECT_LT(lastOf(lines, "->"), dtrOff) << contents(trace).toStdString();
    EXPECT_LT(dtrOff, settings);
    EXPECT_LT(settings, firstOf(lines, "<-"));
    EXPECT_EQ(lastOf(lines, "--"), qsizetype(lines.size()) - 1);
    EXPECT_EQ(lines.back().change, QStringLiteral("closed"));
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), QStringList {QStringLiteral("wire.trace")});
}

// A pseudo-random pattern: any piece of it is found in one place only.
QByteArray pattern(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    quint32 state = 12345;
    for (char& c : data) {
        state = state * 1664525u + 1013904223u;
        c = char(state >> 24);
    }
    return data;
}

TEST_F(ServeTrace, RotatesIntoOneOlderFileAndKeepsTheBound)
{
    const QString trace = path("wire.trace");
    start({QStringLiteral("--trace"), trace, QStringLiteral("--trace-max-mib"), QStringLiteral("1")});
    WirePeer peer;
    connectAndOpen(peer);
    // About seven bytes of trace for each byte: some 2.7 MiB, so the file is renamed at least twice.
    const QByteArray data = pattern(400 * 1024);
    m_pty.writeToPort(data);
    ASSERT_EQ(peer.waitForData(0, data.size(), 120000).size(), data.size());
    closeAll(peer);
    ASSERT_TRUE(waitForInFile(trace, " COM1 -- closed\n"));

    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files),
              (QStringList {QStringLiteral("wire.trace"), QStringLiteral("wire.trace.1")}));
    const std::vector<TraceLine> older = readTrace(trace + QStringLiteral(".1"));
    const std::vector<TraceLine> newer = readTrace(trace);
    const qint64 group = qMax(largestGroup(older), largestGroup(newer));
    ASSERT_GT(group, 0);
    EXPECT_LE(QFileInfo(trace).size(), kMiB + group);
    EXPECT_LE(QFileInfo(trace + QStringLiteral(".1")).size(), kMiB + group);
    // It was renamed only when the next group would have taken it past the bound.
    EXPECT_GT(QFileInfo(trace + QStringLiteral(".1")).size(), kMiB - group);

    // What is kept is the end of what went through, unbroken; its start went with the first file.
    const QByteArray kept = bytesOf(older, "<-") + bytesOf(newer, "<-");
    EXPECT_LT(kept.size(), data.size());
    EXPECT_GT(kept.size(), 100 * 1024);
    EXPECT_TRUE(data.endsWith(kept));
    EXPECT_EQ(bytesOf(older, "->") + bytesOf(newer, "->"), QByteArray());
}

TEST_F(ServeTrace, ADirectoryHoldsOneFilePerCom)
{
    const QString folder = path("traces/serve"); // made, parents too
    start({QStringLiteral("--trace-dir"), folder});
    WirePeer peer;
    connectAndOpen(peer, {0, 1});
    peer.transmit("to one", 0);
    peer.transmit("to two", 1);
    ASSERT_EQ(m_pty.readFromPort(6), QByteArray("to one"));
    ASSERT_EQ(m_pty2.readFromPort(6), QByteArray("to two"));
    m_pty2.writeToPort("from two");
    ASSERT_EQ(peer.waitForData(1, 8), QByteArray("from two"));
    closeAll(peer, {0, 1});

    const struct {
        int com;
        const char* file;
        QByteArray to;
        QByteArray from;
    } expected[] = {{1, "COM1.trace", "to one", ""}, {2, "COM2.trace", "to two", "from two"}};
    for (const auto& e : expected) {
        const QString file = QDir(folder).filePath(QLatin1String(e.file));
        ASSERT_TRUE(waitForInFile(file, " -- closed\n")) << e.file;
        const std::vector<TraceLine> lines = readTrace(file);
        for (const TraceLine& line : lines)
            EXPECT_EQ(line.com, e.com) << e.file;
        EXPECT_EQ(bytesOf(lines, "->"), e.to) << e.file;
        EXPECT_EQ(bytesOf(lines, "<-"), e.from) << e.file;
        EXPECT_EQ(firstOf(lines, "--", QStringLiteral("opened: ")), 0) << e.file;
    }
    EXPECT_EQ(QDir(folder).entryList(QDir::Files),
              (QStringList {QStringLiteral("COM1.trace"), QStringLiteral("COM2.trace")}));
}

TEST_F(ServeTrace, AWriteFailureStopsTheTraceOnceAndServingGoesOn)
{
    if (!QFileInfo(QStringLiteral("/dev/full")).isWritable())
        GTEST_SKIP() << "no writable /dev/full";
    start({QStringLiteral("--trace"), QStringLiteral("/dev/full")});
    WirePeer peer;
    connectAndOpen(peer);
    ASSERT_TRUE(m_server->waitForStderr(QStringLiteral("tarlink: trace stopped: cannot write /dev/full: ")))
        << m_server->stderrText().toStdString();
    for (const char* bytes : {"first", "second"}) {
        peer.transmit(bytes, 0);
        EXPECT_EQ(m_pty.readFromPort(int(qstrlen(bytes))), QByteArray(bytes));
        m_pty.writeToPort(bytes);
        EXPECT_TRUE(peer.waitForData(0, qstrlen(bytes)).endsWith(bytes));
        peer.clearReceived();
    }
    closeAll(peer);
    EXPECT_TRUE(m_server->isRunning());
    EXPECT_EQ(m_server->countInStderr(QStringLiteral("trace stopped")), 1);
}

// --- A trace that cannot be written at start ---

struct UnwritableTrace {
    const char* name;
    const char* option;
    const char* where; // in the test's folder, which holds a plain file "plain"
    const char* saying;
};

class ServeTraceAtStart : public testing::TestWithParam<UnwritableTrace> {};

TEST_P(ServeTraceAtStart, RefusesToServeWithAClearMessage)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile plain(dir.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QString where = dir.filePath(QLatin1String(GetParam().where));
    TarlinkProcess tarlink(TarlinkProcess::serveArguments(0, {})
                           << QStringLiteral("--%1").arg(QLatin1String(GetParam().option)) << where);
    ASSERT_TRUE(tarlink.waitForExit());
    EXPECT_EQ(tarlink.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tarlink.process().exitCode(), 1);
    const QString said = tarlink.stderrText();
    EXPECT_TRUE(said.contains(QStringLiteral("tarlink: cannot trace: %1").arg(QLatin1String(GetParam().saying))))
        << said.toStdString();
    EXPECT_TRUE(said.contains(where)) << said.toStdString();
    EXPECT_FALSE(said.contains(QStringLiteral("listening on"))) << said.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Tarlink, ServeTraceAtStart,
    testing::Values(UnwritableTrace {"FileInAMissingFolder", "trace", "missing/wire.trace", "cannot open"},
                    UnwritableTrace {"FileUnderAPlainFile", "trace", "plain/wire.trace", "cannot open"},
                    UnwritableTrace {"FolderThatIsAPlainFile", "trace-dir", "plain", "cannot make the folder"},
                    UnwritableTrace {"FolderUnderAPlainFile", "trace-dir", "plain/traces", "cannot make the folder"}),
    testsupport::RowName());

// --- The command line ---

TEST(ServeTraceHelp, DocumentsTheOptions)
{
    TarlinkProcess tarlink({QStringLiteral("serve"), QStringLiteral("--help")});
    ASSERT_TRUE(tarlink.waitForExit());
    const QString help = QString::fromLocal8Bit(tarlink.process().readAllStandardOutput());
    for (const char* word : {"--trace <FILE>", "--trace-dir <DIR>", "--trace-max-mib <N>", "(default 64)", "FILE.1",
                             "JOURNAL_STREAM"})
        EXPECT_TRUE(help.contains(QLatin1String(word))) << word << " missing from:\n" << help.toStdString();
}

} // namespace
