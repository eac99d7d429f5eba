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

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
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
std::vector<TraceLine> parseTrace(const QByteArray& text)
{
    static const QRegularExpression bytesLine(QStringLiteral(
        "^(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z) COM(\\d+) (->|<-) ([0-9a-f]{4,})  (.{47})  \\|(.*)\\|$"));
    static const QRegularExpression changeLine(
        QStringLiteral("^(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z) COM(\\d+) -- (.+)$"));
    std::vector<TraceLine> lines;
    for (const QByteArray& raw : text.split('\n')) {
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

std::vector<TraceLine> readTrace(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return parseTrace(file.readAll());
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
    void start(const QStringList& traceOptions, const std::function<void()>& inChild = {})
    {
        m_server = std::make_unique<TarlinkProcess>(
            TarlinkProcess::serveArguments(0, {{1, m_pty.slavePath()}, {2, m_pty2.slavePath()}}) + traceOptions,
            inChild);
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
    connectAndOpen(peer, {0, 1});
    // Changed since the ports opened: what a kept file begins with is what is in force then.
    peer.send(DtrRequest(false, 1));
    EXPECT_EQ(peer.portList(), "");
    // About seven bytes of trace for each byte: some 2.7 MiB, so the file is renamed at least twice.
    const QByteArray data = pattern(400 * 1024);
    m_pty.writeToPort(data);
    ASSERT_EQ(peer.waitForData(0, data.size(), 120000).size(), data.size());
    closeAll(peer, {0, 1});
    ASSERT_TRUE(waitForInFile(trace, " COM2 -- closed\n"));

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

    // Each kept file reads alone: it begins with what is in force on each open COM, its holder
    // included.
    const QString holder = QStringLiteral("; held by a Tarlink client at 127.0.0.1:%1").arg(peer.localPort());
    for (const std::vector<TraceLine>* file : {&older, &newer}) {
        ASSERT_GE(file->size(), 2u);
        EXPECT_EQ((*file)[0].com, 1);
        EXPECT_EQ((*file)[0].change, QStringLiteral("in force: 115200,N,8,1, handshaking 0, DTR on, RTS off") + holder);
        EXPECT_EQ((*file)[1].com, 2);
        EXPECT_EQ((*file)[1].change, QStringLiteral("in force: 115200,N,8,1, handshaking 0, DTR off, RTS off") + holder);
    }
}

TEST_F(ServeTrace, RotationRenamesNoLinkPutInPlaceOfTheFile)
{
    const QString trace = path("wire.trace");
    const QString moved = path("moved.trace");
    start({QStringLiteral("--trace"), trace, QStringLiteral("--trace-max-mib"), QStringLiteral("1")});
    WirePeer peer;
    connectAndOpen(peer);
    ASSERT_TRUE(waitForInFile(trace, " COM1 -- opened: "));
    // The trace file is moved away and a link to it takes its name.
    ASSERT_TRUE(QFile::rename(trace, moved));
    ASSERT_TRUE(QFile::link(moved, trace));
    const QByteArray data = pattern(400 * 1024); // some 2.7 MiB of trace: past the bound
    m_pty.writeToPort(data);
    ASSERT_EQ(peer.waitForData(0, data.size(), 120000).size(), data.size());
    ASSERT_TRUE(m_server->waitForStderr(
        QStringLiteral("tarlink: trace stopped: %1 is a symbolic link: not followed").arg(trace)))
        << m_server->stderrText().toStdString();
    closeAll(peer);
    EXPECT_TRUE(QFileInfo(trace).isSymLink());
    EXPECT_EQ(QFileInfo(trace).symLinkTarget(), moved);
    EXPECT_FALSE(QFileInfo::exists(trace + QStringLiteral(".1")));
    EXPECT_LE(QFileInfo(moved).size(), kMiB);
    EXPECT_TRUE(m_server->isRunning());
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

// --- A trace to a FIFO: a reader that is not there, stops reading or goes away ---

// serve tracing into a FIFO that the test reads, or does not, as the reader of a live trace
// would.
class ServeTraceToFifo : public ServeTrace {
protected:
    void SetUp() override
    {
        ServeTrace::SetUp();
        m_fifo = path("wire.fifo");
        ASSERT_EQ(::mkfifo(QFile::encodeName(m_fifo).constData(), 0600), 0);
    }
    void TearDown() override { stopReader(); }

    // serve as a shell starts it: SIGPIPE at its default, which ends the process (this test
    // program ignores it, and a child would inherit that).
    void startTracingToFifo()
    {
        start({QStringLiteral("--trace"), m_fifo}, [] { std::signal(SIGPIPE, SIG_DFL); });
    }

    // Opens the FIFO to read, without waiting for a writer.
    void openReader()
    {
        m_reader = ::open(QFile::encodeName(m_fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(m_reader, 0);
    }
    void stopReader()
    {
        if (m_reader >= 0)
            ::close(m_reader);
        m_reader = -1;
    }
    // Reads what the FIFO holds now.
    void readNow()
    {
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(m_reader, buffer, sizeof buffer)) > 0)
            m_read.append(buffer, n);
    }
    // Reads (bounded) until the trace holds `text`.
    bool readUntil(const QByteArray& text, int timeoutMs = 20000)
    {
        return waitUntil([&] { readNow(); return m_read.contains(text); }, timeoutMs);
    }

    QString m_fifo;
    int m_reader = -1;
    QByteArray m_read; // all the reader has read
};

TEST_F(ServeTraceToFifo, WithoutAReaderServingGoesOnAndTheTraceBeginsWhenOneComes)
{
    startTracingToFifo();
    EXPECT_TRUE(m_server->stderrText().contains(
        QStringLiteral("tarlink: trace: nobody reads the FIFO %1 yet").arg(m_fifo)))
        << m_server->stderrText().toStdString();
    WirePeer peer;
    connectAndOpen(peer);
    peer.transmit("before a reader", 0);
    ASSERT_EQ(m_pty.readFromPort(15), QByteArray("before a reader"));

    openReader();
    ASSERT_TRUE(m_server->waitForStderr(QStringLiteral("tarlink: trace: a reader opened %1").arg(m_fifo)))
        << m_server->stderrText().toStdString();
    peer.transmit("with a reader", 0);
    ASSERT_EQ(m_pty.readFromPort(13), QByteArray("with a reader"));
    closeAll(peer);
    ASSERT_TRUE(readUntil(" COM1 -- closed\n")) << m_read.toStdString();
    // What was traced before the reader came waited for it.
    const std::vector<TraceLine> lines = parseTrace(m_read);
    EXPECT_EQ(firstOf(lines, "--", QStringLiteral("opened: ")), 0) << m_read.toStdString();
    EXPECT_EQ(bytesOf(lines, "->"), QByteArray("before a readerwith a reader"));
}

TEST_F(ServeTraceToFifo, AReaderThatStopsReadingLosesTraceNotService)
{
    openReader();
    startTracingToFifo();
    WirePeer peer;
    connectAndOpen(peer);
    ASSERT_TRUE(readUntil(" COM1 -- opened: ")) << m_read.toStdString();

    // The reader stops. A megabyte goes to the device all the same.
    const QByteArray data = pattern(1024 * 1024);
    peer.transmit(data, 0);
    ASSERT_EQ(m_pty.readFromPort(int(data.size()), 60000).size(), data.size());
    ASSERT_TRUE(m_server->waitForStderr(
        QStringLiteral("tarlink: trace: the reader of %1 is slow: lines are dropped until it catches up").arg(m_fifo)))
        << m_server->stderrText().toStdString();
    EXPECT_EQ(peer.portList(), "2 "); // requests are answered while the reader still reads nothing

    // It reads again: the count is said once, and the trace goes on.
    const QRegularExpression dropped(
        QStringLiteral("tarlink: trace dropped (\\d+) bytes: the reader of %1 is slow\n")
            .arg(QRegularExpression::escape(m_fifo)));
    ASSERT_TRUE(waitUntil([&] { readNow(); return dropped.match(m_server->stderrText()).hasMatch(); }, 20000))
        << m_server->stderrText().toStdString();
    const qint64 droppedBytes = dropped.match(m_server->stderrText()).captured(1).toLongLong();
    peer.transmit("after the reader came back", 0);
    ASSERT_EQ(m_pty.readFromPort(26), QByteArray("after the reader came back"));
    closeAll(peer);
    ASSERT_TRUE(readUntil(" COM1 -- closed\n")) << m_server->stderrText().toStdString();
    EXPECT_EQ(m_server->countInStderr(QStringLiteral("trace dropped")), 1);
    EXPECT_EQ(m_server->countInStderr(QStringLiteral("trace stopped")), 0);

    // Whole groups were dropped: what came through is well formed, each group a piece of the
    // data in order from its start, and it ends with everything after the reader came back.
    const std::vector<TraceLine> lines = parseTrace(m_read);
    std::vector<QByteArray> groups;
    for (const TraceLine& line : lines) {
        if (line.mark != "->")
            continue;
        if (line.offset == 0)
            groups.emplace_back();
        groups.back() += line.bytes;
    }
    ASSERT_GE(groups.size(), 2u);
    EXPECT_EQ(groups.back(), QByteArray("after the reader came back"));
    groups.pop_back();
    qsizetype kept = 0;
    qsizetype from = 0;
    for (const QByteArray& group : groups) {
        const qsizetype at = data.indexOf(group, from);
        ASSERT_GE(at, 0) << "a group not found in order, at " << from;
        EXPECT_TRUE(kept > 0 || at == 0) << "the trace lost the data's start";
        from = at + group.size();
        kept += group.size();
    }
    EXPECT_LT(kept, data.size());
    EXPECT_GT(droppedBytes, 0);
    std::printf("[ measure  ] reader stopped: %lld bytes went to the device; the trace kept %lld bytes of them "
                "(%lld bytes of trace text read in all) and dropped %lld bytes of trace text\n",
                qint64(data.size()), qint64(kept), qint64(m_read.size()), droppedBytes);
}

TEST_F(ServeTraceToFifo, AReaderThatGoesAwayStopsTheTraceAndServingGoesOn)
{
    // The reader leaves after serve opened the FIFO and before the first line: the first write
    // meets no reader.
    openReader();
    startTracingToFifo();
    stopReader();
    WirePeer peer;
    connectAndOpen(peer);
    for (const char* bytes : {"first", "second"}) {
        peer.transmit(bytes, 0);
        EXPECT_EQ(m_pty.readFromPort(int(qstrlen(bytes))), QByteArray(bytes));
        m_pty.writeToPort(bytes);
        EXPECT_TRUE(peer.waitForData(0, qstrlen(bytes)).endsWith(bytes));
        peer.clearReceived();
    }
    ASSERT_TRUE(
        m_server->waitForStderr(QStringLiteral("tarlink: trace stopped: the reader of %1 went away").arg(m_fifo)))
        << m_server->stderrText().toStdString();
    closeAll(peer);
    EXPECT_TRUE(m_server->isRunning());
    EXPECT_EQ(m_server->countInStderr(QStringLiteral("trace stopped")), 1);
}

// --- A trace that cannot be written at start ---

// The test's folder holds a plain file "plain" (with text in it) and, for a row that names one, a
// symbolic link: the trace never follows a link to write elsewhere, nor makes the file a
// dangling link names.
struct UnwritableTrace {
    const char* name;
    const char* option;
    const char* where;      // in the test's folder
    const char* link;       // a symbolic link made there first, or nullptr
    const char* linkTarget; // what it names
    const char* saying;     // after "cannot trace: ", %1 standing for the test's folder
};

class ServeTraceAtStart : public testing::TestWithParam<UnwritableTrace> {};

TEST_P(ServeTraceAtStart, RefusesToServeWithAClearMessage)
{
    const UnwritableTrace& row = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray kept("the plain file's own text\n");
    QFile plain(dir.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.write(kept);
    plain.close();
    const QString link = row.link ? dir.filePath(QLatin1String(row.link)) : QString();
    const QString target = row.link ? dir.filePath(QLatin1String(row.linkTarget)) : QString();
    if (row.link) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(link).path()));
        ASSERT_TRUE(QFile::link(target, link));
    }
    const QString where = dir.filePath(QLatin1String(row.where));
    TarlinkProcess tarlink(TarlinkProcess::serveArguments(0, {{1, dir.filePath(QStringLiteral("device"))}})
                           << QStringLiteral("--%1").arg(QLatin1String(row.option)) << where);
    ASSERT_TRUE(tarlink.waitForExit());
    EXPECT_EQ(tarlink.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tarlink.process().exitCode(), 1);
    const QString said = tarlink.stderrText();
    EXPECT_TRUE(said.contains(QStringLiteral("tarlink: cannot trace: ") + QLatin1String(row.saying).arg(dir.path())))
        << said.toStdString();
    EXPECT_FALSE(said.contains(QStringLiteral("listening on"))) << said.toStdString();
    EXPECT_EQ(contents(plain.fileName()), kept);
    if (row.link) {
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        EXPECT_EQ(QFileInfo(link).symLinkTarget(), target);
        EXPECT_EQ(QFileInfo::exists(target), target == plain.fileName()) << "the link's target was made";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tarlink, ServeTraceAtStart,
    testing::Values(
        UnwritableTrace {"FileInAMissingFolder", "trace", "missing/wire.trace", nullptr, nullptr,
                         "cannot open %1/missing/wire.trace: "},
        UnwritableTrace {"FileUnderAPlainFile", "trace", "plain/wire.trace", nullptr, nullptr,
                         "cannot open %1/plain/wire.trace: "},
        UnwritableTrace {"FolderThatIsAPlainFile", "trace-dir", "plain", nullptr, nullptr,
                         "cannot make the folder %1/plain"},
        UnwritableTrace {"FolderUnderAPlainFile", "trace-dir", "plain/traces", nullptr, nullptr,
                         "cannot make the folder %1/plain/traces"},
        UnwritableTrace {"LinkToAFile", "trace", "wire.trace", "wire.trace", "plain",
                         "%1/wire.trace is a symbolic link: not followed"},
        UnwritableTrace {"DanglingLink", "trace", "wire.trace", "wire.trace", "nowhere.trace",
                         "%1/wire.trace is a symbolic link: not followed"},
        UnwritableTrace {"FolderWhoseComFileIsALink", "trace-dir", "traces", "traces/COM1.trace", "plain",
                         "%1/traces/COM1.trace is a symbolic link: not followed"}),
    testsupport::RowName());

// --- The command line ---

TEST(ServeTraceHelp, DocumentsTheOptions)
{
    TarlinkProcess tarlink({QStringLiteral("serve"), QStringLiteral("--help")});
    ASSERT_TRUE(tarlink.waitForExit());
    const QString help = QString::fromLocal8Bit(tarlink.process().readAllStandardOutput());
    const QString text = help.simplified(); // a phrase may be wrapped over two lines
    for (const char* words : {"--trace <FILE>", "--trace-dir <DIR>", "--trace-max-mib <N>", "(default 64)", "FILE.1",
                              "symbolic link is not followed", "FIFO", "JOURNAL_STREAM"})
        EXPECT_TRUE(text.contains(QLatin1String(words))) << words << " missing from:\n" << help.toStdString();
}

} // namespace
