// A client that sends a stuck device far more than it takes, then goes, behind a running
// "tarlink serve": the server stopped reading the client's socket (the device holds everything
// back), so the client's going waits behind bytes nobody reads. It is noticed all the same, on
// both faces, whether the client closed in order or reset: the COM is free for the next client
// at once and what no device took is discarded, counted in the log.

#include "support/PtyPair.h"
#include "support/RawConnection.h"
#include "support/RowName.h"
#include "support/TarlinkProcess.h"
#include "support/Wait.h"
#include "support/WirePeer.h"

#include "protocol/Catalogue.h"
#include "protocol/DataPieces.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

using testsupport::PrintTo; // gtest prints table rows by name

using namespace corvanet::protocol;
using testsupport::PtyPair;
using testsupport::RawConnection;
using testsupport::TarlinkProcess;
using testsupport::WirePeer;

// What the client means to send: far more than the server holds for a port.
constexpr qsizetype kBytes = 13 * 1024 * 1024;
// The client sends until nothing more goes for this long: the server has stopped reading.
constexpr int kStallMs = 1500;
// Bound of the waits for the server to notice (a sound server takes well under a second).
constexpr int kNoticeMs = 30000;

QByteArray letters(qsizetype size)
{
    QByteArray data(size, 'a');
    for (qsizetype k = 0; k < size; ++k)
        data[k] = char('a' + k % 26);
    return data;
}

// Our format's bytes for a client that opened COM1 as port 0 and transmits `data` to it.
QByteArray openAndTransmit(const QByteArray& data)
{
    std::array<PortSerialFields, kPortCount> ports;
    ports.fill({"115200,N,8,1", "0", "1"});
    QByteArray bytes = WirePeer::encode(SerialSetupRequest(ports)) + WirePeer::encode(OpenRequest(0));
    const std::string text = data.toStdString();
    for (const std::string& piece : SplitDataForSending(text, MaxDataPerMessage("2", 0)))
        bytes += WirePeer::encode(TransmitRequest(piece, 0));
    return bytes;
}

struct FaceRow {
    const char* name;
    bool rfc2217;
};

struct LeaveRow {
    const char* name;
    bool reset;
};

class PausedClientGone : public testing::TestWithParam<std::tuple<FaceRow, LeaveRow>> {
protected:
    std::string log() { return m_server->stderrText().toStdString(); }

    PtyPair m_com1; // nobody reads it: the device takes a few kilobytes, then nothing
    std::unique_ptr<TarlinkProcess> m_server;
};

TEST_P(PausedClientGone, IsNoticedAndTheComIsFreeForTheNextClient)
{
    const auto& [face, leave] = GetParam();
    ASSERT_TRUE(m_com1.isValid());
    QStringList arguments = TarlinkProcess::serveArguments(0, {{1, m_com1.slavePath()}});
    if (face.rfc2217)
        arguments << QStringLiteral("--rfc2217") << QStringLiteral("0=1");
    m_server = std::make_unique<TarlinkProcess>(arguments);
    const quint16 port = face.rfc2217 ? m_server->rfc2217Port(1) : m_server->listeningPort();
    ASSERT_NE(port, 0) << log();
    const QString opened = face.rfc2217 ? QStringLiteral("RFC 2217 client connected") : QStringLiteral("opened COM1");
    const QString gone = face.rfc2217 ? QStringLiteral("RFC 2217 client on port %1 disconnected").arg(port)
                                      : QStringLiteral("client disconnected");

    const QByteArray data = letters(kBytes); // no Telnet IAC byte: all of it is data on RFC 2217 too
    const QByteArray bytes = face.rfc2217 ? data : openAndTransmit(data);
    qsizetype sent = 0;
    {
        RawConnection client(port);
        ASSERT_TRUE(client.isOpen()) << client.errorText().toStdString();
        sent = client.sendUntilStalled(bytes, kStallMs);
        ASSERT_TRUE(m_server->waitForStderr(opened)) << log();
        ASSERT_LT(sent, bytes.size()) << "the server never stopped reading";
        client.receive(1 << 20, 0); // what the server said is read: a close is a close, not a reset
        if (leave.reset)
            client.reset();
        else
            client.close(); // its last bytes and its end wait behind what the server does not read
    }
    QElapsedTimer clock;
    clock.start();
    const bool noticed = m_server->waitForStderr(gone, 1, kNoticeMs);
    const qint64 noticedMs = clock.elapsed();
    ASSERT_TRUE(noticed) << "not noticed within " << kNoticeMs << " ms\n" << log();

    // The next client gets COM1.
    bool served = false;
    if (face.rfc2217) {
        served = testsupport::waitUntil([&] {
            RawConnection next(port);
            return next.receive(1, 2000).startsWith('\xff');
        }, 10000);
    } else {
        RawConnection next(port);
        next.send(openAndTransmit("next"));
        served = m_server->waitForStderr(opened, 2, 10000);
    }
    EXPECT_TRUE(served) << log();
    std::printf("[ figures  ] %s_%s: sent %lld of %lld bytes before the server stopped reading; the client's "
                "going noticed after %lld ms, COM1 served again after %lld ms\n",
                face.name, leave.name, static_cast<long long>(sent), static_cast<long long>(bytes.size()),
                static_cast<long long>(noticedMs), static_cast<long long>(clock.elapsed()));
    // Both what the device did not take and what was never read are counted as they go.
    EXPECT_TRUE(m_server->waitForStderr(QStringLiteral("bytes its device had not taken: discarded"))) << log();
    EXPECT_TRUE(m_server->waitForStderr(QStringLiteral("were never read and are discarded"))) << log();
}

const FaceRow kFaces[] = {{"OurFormat", false}, {"Rfc2217", true}};
const LeaveRow kLeaves[] = {{"ClosesInOrder", false}, {"Resets", true}};

INSTANTIATE_TEST_SUITE_P(Serve, PausedClientGone, testing::Combine(testing::ValuesIn(kFaces), testing::ValuesIn(kLeaves)),
                         testsupport::RowName());

} // namespace
