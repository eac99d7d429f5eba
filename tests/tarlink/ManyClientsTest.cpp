// "tarlink serve" with many clients of our own format at once, each holding the COMs it opens:
// real serve processes, real TCP, ptys as the devices.

#include "support/PtyPair.h"
#include "support/RowName.h"
#include "support/TarlinkProcess.h"
#include "support/Wait.h"
#include "support/WirePeer.h"

#include "protocol/Catalogue.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace {

using namespace corvanet::protocol;
using testsupport::PtyPair;
using testsupport::SetupOfPorts;
using testsupport::TarlinkProcess;
using testsupport::waitUntil;
using testsupport::WirePeer;

// COM numbers run from 1 to kComs and index m_devices at com - 1, so this count sizes the pty
// array and bounds every per-COM loop.
constexpr int kComs = 3;

// A serve process with COM1..COM3 on three ptys.
class ManyClients : public testing::Test {
protected:
    // Tests that need other options reset m_server and call start again, which ends the first
    // serve process before the second opens the same ptys.
    void SetUp() override { start({}); }

    // `shared`: the COMs that several clients may hold at once.
    void start(const QStringList& extra, const QList<int>& shared = {})
    {
        // Maps each COM number to its pty's slave path, with ",shared" appended for the COMs in
        // `shared`: start({}, {2}) gives COM2 "<slave>,shared" and plain paths for COM1 and COM3.
        QMap<int, QString> devices;
        for (int com = 1; com <= kComs; ++com)
            devices.insert(com, m_devices[size_t(com - 1)].slavePath() + (shared.contains(com) ? ",shared" : ""));
        m_server = std::make_unique<TarlinkProcess>(TarlinkProcess::serveArguments(0, devices) + extra);
        // The listening port is read back from the process rather than fixed. An ASSERT inside
        // this void helper returns only from start, so a failure here marks the test failed
        // without ending the calling test body.
        m_port = m_server->listeningPort();
        ASSERT_NE(m_port, 0) << log();
    }

    // A client with its ports 0, 1, ... on `coms`, opened, receive reports on.
    std::unique_ptr<WirePeer> clientOf(std::initializer_list<int> coms)
    {
        // A failed connect gives nullptr, which every caller checks with ASSERT_TRUE before use.
        auto peer = std::make_unique<WirePeer>();
        if (!peer->connectTo(m_port))
            return nullptr;
        // The setup maps client port 0, 1, ... to the COMs in order: clientOf({1, 2}) puts COM1 on
        // port 0 and COM2 on port 1, which is why transmit(chunk, 1) reaches COM2.
        peer->send(SerialSetupRequest(SetupOfPorts(coms)));
        for (int port = 0; port < int(coms.size()); ++port) {
            peer->send(OpenRequest(port));
            peer->send(RxRequest(true, port));
        }
        // A listing round trip after the opens and receive requests, before the peer is handed
        // back; callers then look for open refusals with withCode("1").
        peer->portList();
        return peer;
    }
    std::unique_ptr<WirePeer> clientOf(int com) { return clientOf({com}); }

    PtyPair& device(int com) { return m_devices[size_t(com - 1)]; }
    // Gives an empty string while m_server is null, as between reset and start, so failure
    // messages can always call it.
    std::string log() { return m_server ? m_server->stderrText().toStdString() : std::string(); }

    std::array<PtyPair, kComs> m_devices;
    std::unique_ptr<TarlinkProcess> m_server;
    quint16 m_port = 0;
};

// Deterministic bytes: the same seed always gives the same data, so a test can build the expected
// buffer again and compare. Each byte is the top 8 bits of a linear congruential step; for seed 0,
// x starts at 1, the first step gives 1103527590, and 1103527590 >> 24 is 65, so the first byte is
// 'A'.
QByteArray pattern(int seed, qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    quint32 x = quint32(seed) * 2654435761u + 1;
    for (qsizetype i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        data[i] = char(x >> 24);
    }
    return data;
}

TEST_F(ManyClients, ThreeClientsOnThreeComsAtOnceByteExactBothWays)
{
    // One MiB each way on each COM. The seeds differ per COM and per direction (0..2 towards the
    // devices, 10..12 from them), so a byte that lands on the wrong COM or goes the wrong way
    // breaks a comparison.
    constexpr qsizetype kBytes = 1 << 20;
    std::vector<std::unique_ptr<WirePeer>> clients;
    for (int com = 1; com <= kComs; ++com) {
        clients.push_back(clientOf(com));
        ASSERT_TRUE(clients.back()) << log();
        EXPECT_TRUE(clients.back()->withCode("1").empty()) << "COM" << com << " refused\n" << log();
    }
    std::array<QByteArray, kComs> toDevice, fromDevice, atDevice;
    for (int k = 0; k < kComs; ++k) {
        toDevice[size_t(k)] = pattern(k, kBytes);
        fromDevice[size_t(k)] = pattern(k + 10, kBytes);
        clients[size_t(k)]->transmit(toDevice[size_t(k)], 0);
    }
    // Every device is read and written while the clients take what comes.
    std::array<qsizetype, kComs> written {};
    // One poll serves all three devices: it drains what each pty has received and writes at most
    // 4096 bytes into each master. A failed write counts as 0 and is tried again on the next pass.
    // The wait ends only when, for every COM, both the device and the client hold at least 1 MiB.
    ASSERT_TRUE(waitUntil([&] {
        bool done = true;
        for (int k = 0; k < kComs; ++k) {
            PtyPair& pty = device(k + 1);
            atDevice[size_t(k)] += pty.readAvailable();
            if (written[size_t(k)] < kBytes) {
                const qsizetype n = qMin<qsizetype>(4096, kBytes - written[size_t(k)]);
                const ssize_t put = ::write(pty.masterFd(), fromDevice[size_t(k)].constData() + written[size_t(k)], size_t(n));
                written[size_t(k)] += qMax<ssize_t>(put, 0);
            }
            done = done && atDevice[size_t(k)].size() >= kBytes && clients[size_t(k)]->dataOf(0).size() >= kBytes;
        }
        return done;
    }, 240000)) << log();
    for (int k = 0; k < kComs; ++k) {
        EXPECT_TRUE(atDevice[size_t(k)] == toDevice[size_t(k)]) << "COM" << k + 1 << " to the device";
        EXPECT_TRUE(clients[size_t(k)]->dataOf(0) == fromDevice[size_t(k)]) << "COM" << k + 1 << " from the device";
    }
}

TEST_F(ManyClients, AHeldComIsRefusedInWordsNamingItsHolder)
{
    auto first = clientOf(2);
    ASSERT_TRUE(first);
    auto second = clientOf(2);
    ASSERT_TRUE(second);
    // The second open of a held COM2 is answered "1" with "False", and a code "6" notice then
    // names the holder by its address.
    EXPECT_EQ(second->waitForCode("1"), (WirePeer::Message {"1", "False"}));
    const WirePeer::Message notice = second->waitForCode("6");
    ASSERT_EQ(notice.size(), 2u) << log();
    EXPECT_EQ(notice[1].rfind("COM2 is held by a Tarlink client at 127.0.0.1:", 0), 0u) << notice[1];
    EXPECT_TRUE(m_server->waitForStderr(QStringLiteral("COM2 is in use by a Tarlink client at 127.0.0.1:"))) << log();
    // The holder goes on undisturbed.
    first->transmit("still mine", 0);
    // Reads exactly 10 bytes, the length of "still mine".
    EXPECT_EQ(device(2).readFromPort(10), QByteArray("still mine"));
}

TEST_F(ManyClients, AClientThatLeavesFreesExactlyItsComs)
{
    auto leaving = clientOf({1, 2});
    auto staying = clientOf(3);
    ASSERT_TRUE(leaving && staying);
    // An empty listing means every COM is held: COM1 and COM2 by `leaving`, COM3 by `staying`.
    EXPECT_EQ(leaving->portList(), "");
    leaving->disconnect();

    auto next = std::make_unique<WirePeer>();
    ASSERT_TRUE(next->connectTo(m_port));
    // A fresh peer that opens nothing polls the listing until COM1 and COM2 show again, each
    // number followed by a space. COM3 must stay absent, because `staying` still holds it.
    EXPECT_TRUE(waitUntil([&] { return next->portList() == "1 2 "; }, 10000)) << log();
    staying->transmit("undisturbed", 0);
    EXPECT_EQ(device(3).readFromPort(11), QByteArray("undisturbed"));
}

TEST_F(ManyClients, AStalledClientNeverSlowsAnothersCom)
{
    auto stalled = clientOf(1);
    auto running = clientOf(2);
    ASSERT_TRUE(stalled && running);
    stalled->pauseReading(true);
    // COM1's device floods a client that reads nothing.
    const QByteArray flood(64 * 1024, 'f');
    // 64 writes of 64 KiB, 4 MiB in all, into COM1's master while `stalled` reads nothing. The
    // write results go unchecked, since only COM2's traffic is judged.
    for (int k = 0; k < 64; ++k)
        ::write(device(1).masterFd(), flood.constData(), size_t(flood.size()));
    const QByteArray data = pattern(7, 256 * 1024);
    running->transmit(data, 0);
    EXPECT_EQ(device(2).readFromPort(int(data.size()), 60000), data) << log();
    const QByteArray back = pattern(8, 256 * 1024);
    qsizetype sent = 0;
    // 256 KiB goes from COM2's device back in 4096-byte pieces; each direction on COM2 must finish
    // within 60 s despite COM1's backlog.
    EXPECT_TRUE(waitUntil([&] {
        if (sent < back.size())
            sent += qMax<ssize_t>(::write(device(2).masterFd(), back.constData() + sent, size_t(qMin<qsizetype>(4096, back.size() - sent))), 0);
        return running->dataOf(0).size() >= back.size();
    }, 60000)) << log();
    EXPECT_TRUE(running->dataOf(0) == back);
}

// A client that fills the server's hold for two stuck devices (their ptys read by nobody) never
// stops another client's transmits: the hold that pauses a client's socket is its own.
TEST_F(ManyClients, WhatOneClientHoldsNeverStopsAnothersTransmits)
{
    auto holder = clientOf({1, 2});
    auto other = clientOf(3);
    ASSERT_TRUE(holder && other);
    EXPECT_EQ(holder->portList(), ""); // every COM is held
    // 12 MiB for each stuck device: far past what the server holds for one client, so that the
    // rest waits with the client.
    const QByteArray chunk(4000, 'h');
    // 12 * 1024 * 1024 / 4000 is 3145 by integer division, so each of the two ports gets 3145
    // chunks of 4000 bytes, about 12.6 MB.
    for (int k = 0; k < 12 * 1024 * 1024 / chunk.size(); ++k) {
        holder->transmit(chunk, 0);
        holder->transmit(chunk, 1);
    }
    // Held back: the server stopped reading it, so what it still has to send stays put.
    qint64 last = -1;
    QElapsedTimer still;
    // The timer restarts whenever the holder's unsent byte count changes. The wait succeeds once
    // that count is above zero and has not moved for more than a second, i.e. the server has
    // stopped taking the holder's data.
    ASSERT_TRUE(waitUntil([&] {
        const qint64 now = holder->socket().bytesToWrite();
        if (now != last) {
            last = now;
            still.restart();
        }
        return now > 0 && still.elapsed() > 1000;
    }, 60000)) << "the holder was never held back\n" << log();
    const QByteArray data = pattern(9, 64 * 1024);
    other->transmit(data, 0);
    EXPECT_EQ(device(3).readFromPort(int(data.size()), 30000), data) << log();
}

TEST_F(ManyClients, SilentConnectionsNeverKeepARealClientOut)
{
    m_server.reset();
    start({QStringLiteral("--max-clients"), QStringLiteral("4")});
    std::vector<std::unique_ptr<WirePeer>> silent;
    // Twenty connections that never send a request, five times the --max-clients limit of 4, come
    // before the real client.
    for (int k = 0; k < 20; ++k) {
        silent.push_back(std::make_unique<WirePeer>());
        ASSERT_TRUE(silent.back()->connectTo(m_port));
    }
    auto real = clientOf(1);
    ASSERT_TRUE(real) << log();
    EXPECT_TRUE(real->withCode("1").empty()) << log();
    real->transmit("served", 0);
    EXPECT_EQ(device(1).readFromPort(6), QByteArray("served")) << log();
}

TEST_F(ManyClients, OneMoreThanMaxClientsIsToldWhy)
{
    m_server.reset();
    start({QStringLiteral("--max-clients"), QStringLiteral("2")});
    auto a = clientOf(1);
    auto b = clientOf(2);
    ASSERT_TRUE(a && b);
    WirePeer third;
    ASSERT_TRUE(third.connectTo(m_port));
    const WirePeer::Message notice = third.waitForCode("6");
    ASSERT_EQ(notice.size(), 2u) << log();
    // The notice quotes the limit of 2 exactly; the server then closes the connection and logs the
    // refusal.
    EXPECT_EQ(notice[1], "the server already serves its most clients (2): try again later");
    EXPECT_TRUE(third.waitForClose()) << log();
    EXPECT_TRUE(m_server->waitForStderr(QStringLiteral("already serving 2 clients"))) << log();
}

TEST_F(ManyClients, TakeoverIsPerComAndTheHolderKeepsItsOtherPorts)
{
    m_server.reset();
    start({QStringLiteral("--takeover")});
    auto holder = clientOf({1, 2});
    ASSERT_TRUE(holder);
    // With COM1 and COM2 held, only COM3 is left free.
    EXPECT_EQ(holder->portList(), "3 ");

    auto taker = clientOf(1);
    ASSERT_TRUE(taker);
    EXPECT_TRUE(taker->withCode("1").empty()) << log();
    const WirePeer::Message told = holder->waitForCode("6");
    ASSERT_EQ(told.size(), 2u) << log();
    // The notice names the COM and the holder's own port number (port 0), and the holder's port 1
    // on COM2 keeps working.
    EXPECT_EQ(told[1].rfind("COM1 (port 0) was taken over by a new client from 127.0.0.1:", 0), 0u) << told[1];
    taker->transmit("taken", 0);
    EXPECT_EQ(device(1).readFromPort(5), QByteArray("taken"));
    holder->transmit("kept", 1);
    EXPECT_EQ(device(2).readFromPort(4), QByteArray("kept")) << log();
    EXPECT_TRUE(holder->isConnected());
}

// Feeds `data` to the device of `pty` in pieces while `done` is not yet true; false on time-out.
bool feedDeviceUntil(PtyPair& pty, const QByteArray& data, const std::function<bool()>& done, int timeoutMs = 120000)
{
    qsizetype written = 0;
    // Writes at most 4096 bytes per poll and counts a failed write as 0. `done` is evaluated only
    // after every byte is written, because && short-circuits.
    return waitUntil([&] {
        if (written < data.size())
            written += qMax<ssize_t>(::write(pty.masterFd(), data.constData() + written,
                                             size_t(qMin<qsizetype>(4096, data.size() - written))), 0);
        return written == data.size() && done();
    }, timeoutMs);
}

TEST_F(ManyClients, ASharedComGivesEveryClientEveryByteAndTakesWholeTransmitsInOrder)
{
    m_server.reset();
    start({}, {2});
    auto a = clientOf(2);
    auto b = clientOf(2);
    ASSERT_TRUE(a && b);
    // On the shared COM2 neither open is refused.
    EXPECT_TRUE(a->withCode("1").empty() && b->withCode("1").empty()) << log();

    const QByteArray fromDevice = pattern(21, 256 * 1024);
    EXPECT_TRUE(feedDeviceUntil(device(2), fromDevice, [&] {
        return a->dataOf(0).size() >= fromDevice.size() && b->dataOf(0).size() >= fromDevice.size();
    })) << log();
    EXPECT_TRUE(a->dataOf(0) == fromDevice);
    EXPECT_TRUE(b->dataOf(0) == fromDevice);

    // Messages of 200 bytes, each of one letter: the device sees each whole, and each client's
    // in the order it sent them.
    constexpr int kMessages = 50;
    constexpr qsizetype kSize = 200;
    for (int k = 0; k < kMessages; ++k) {
        a->transmit(QByteArray(kSize, char('a' + k % 26)), 0);
        b->transmit(QByteArray(kSize, char('A' + k % 26)), 0);
    }
    const QByteArray atDevice = device(2).readFromPort(int(2 * kMessages * kSize), 60000);
    ASSERT_EQ(atDevice.size(), 2 * kMessages * kSize) << log();
    std::array<int, 2> next {};
    // The device must get 2 * 50 * 200 = 20000 bytes. Each 200-byte piece at a multiple of 200
    // must be a single letter, so no transmit was split or interleaved with the other client's.
    for (qsizetype at = 0; at < atDevice.size(); at += kSize) {
        const QByteArray piece = atDevice.mid(at, kSize);
        ASSERT_EQ(piece.count(piece[0]), kSize) << "a message was split at byte " << at;
        // Lowercase codes (97..122) lie above uppercase ones (65..90), so the first byte tells the
        // sender. next[] counts each sender's pieces: a's piece with k = 26 must be 'a' again.
        const bool fromA = piece[0] >= 'a';
        const int k = next[fromA ? 0 : 1]++;
        EXPECT_EQ(piece[0], char((fromA ? 'a' : 'A') + k % 26)) << "out of order at byte " << at;
    }

    // A setting one changes is the line's: the other is told.
    a->send(SerialSetupRequest(SetupOfPorts({2}, "19200,E,7,1")));
    a->portList();
    const WirePeer::Message told = b->waitForCode("6");
    ASSERT_EQ(told.size(), 2u) << log();
    EXPECT_EQ(told[1], "COM2 (port 0) settings changed by another client: 19200,E,7,1");
    EXPECT_TRUE(a->withCode("1").empty()) << log();
}

// A shared COM stays in the listing for others, not for the client that opened it: attach, which
// tells an opened port by its leaving the listing, attaches to it twice over.
TEST_F(ManyClients, TwoAttachesShareAComAndEachHearsTheDevice)
{
    m_server.reset();
    start({}, {2});
    QTemporaryDir folder;
    std::vector<std::unique_ptr<TarlinkProcess>> attaches;
    for (const char* name : {"first", "second"}) {
        attaches.push_back(std::make_unique<TarlinkProcess>(
            QStringList {QStringLiteral("attach"), QStringLiteral("127.0.0.1:%1").arg(m_port), QStringLiteral("--com"),
                         QStringLiteral("2=") + folder.filePath(QLatin1String(name))}));
        // Each attach must report COM2 attached before the next one starts.
        ASSERT_TRUE(attaches.back()->waitForStderr(QStringLiteral("attached COM2"))) << attaches.back()->stderrText().toStdString() << log();
    }
    std::vector<int> links;
    for (const char* name : {"first", "second"})
        links.push_back(::open(QFile::encodeName(folder.filePath(QLatin1String(name))).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK));
    ASSERT_TRUE(links[0] >= 0 && links[1] >= 0);
    ::write(device(2).masterFd(), "to both", 7);
    // Every link must receive all 7 bytes of the one write to the device.
    for (int link : links) {
        QByteArray got;
        EXPECT_TRUE(waitUntil([&] {
            char buffer[64];
            const ssize_t n = ::read(link, buffer, sizeof buffer);
            if (n > 0)
                got.append(buffer, n);
            return got.size() >= 7;
        }, 10000)) << log();
        EXPECT_EQ(got, QByteArray("to both"));
        ::close(link);
    }
}

TEST_F(ManyClients, ASharedComDropsAReaderThatFallsBehindAndTheOthersGoOn)
{
    m_server.reset();
    start({}, {2});
    auto slow = clientOf(2);
    auto reader = clientOf(2);
    ASSERT_TRUE(slow && reader);
    slow->pauseReading(true);
    const QByteArray flood = pattern(22, 24 * 1024 * 1024);
    // 24 MiB from COM2's device while `slow` reads nothing; the reader that keeps up must get
    // every byte unchanged within 240 s.
    EXPECT_TRUE(feedDeviceUntil(device(2), flood, [&] { return reader->dataOf(0).size() >= flood.size(); }, 240000))
        << log();
    EXPECT_TRUE(reader->dataOf(0) == flood) << "the reader that kept up lost or changed bytes";
    // The log line is matched by slow's local port, so it is the paused client that was dropped.
    EXPECT_TRUE(m_server->waitForStderr(QStringLiteral("dropped a Tarlink client at 127.0.0.1:%1 from its share")
                                            .arg(slow->localPort())))
        << log();
    slow->pauseReading(false);
    bool toldWhy = false;
    // The wait's own result is ignored; toldWhy is checked after it so that a failure prints the
    // server's log.
    waitUntil([&] {
        for (const WirePeer::Message& notice : slow->withCode("6"))
            toldWhy = toldWhy || (notice.size() == 2 && notice[1].rfind("COM2 (port 0) was dropped from the shared port: ", 0) == 0);
        return toldWhy;
    }, 20000);
    EXPECT_TRUE(toldWhy) << log();
    // The dropped client keeps its connection and may open the COM again.
    const size_t refusals = slow->withCode("1").size();
    slow->send(OpenRequest(0));
    slow->portList();
    EXPECT_EQ(slow->withCode("1").size(), refusals) << log();
}

} // namespace
