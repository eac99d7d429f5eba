// Foreign bytes sent to a running "tarlink serve" (a child process, ptys as COM1 to COM3): an
// unknown code, a reply sent to a server, a stray byte. None of them may make a later request
// act on another port or with another message's fields.

#include "support/PtyPair.h"
#include "support/TarlinkProcess.h"
#include "support/Wait.h"
#include "support/WirePeer.h"

#include "protocol/Catalogue.h"
#include "support/RowName.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace {

using testsupport::PrintTo; // gtest prints table rows by name

using namespace corvanet::protocol;
using testsupport::PtyPair;
using testsupport::TarlinkProcess;
using testsupport::WirePeer;

constexpr int kPorts = 3;

class ServeFraming : public testing::Test {
protected:
    void SetUp() override
    {
        QMap<int, QString> devices;
        for (int k = 0; k < kPorts; ++k) {
            ASSERT_TRUE(m_ptys[size_t(k)].isValid());
            devices[k + 1] = m_ptys[size_t(k)].slavePath();
        }
        m_server = std::make_unique<TarlinkProcess>(TarlinkProcess::serveArguments(0, devices) << "--verbose");
        const quint16 port = m_server->listeningPort();
        ASSERT_NE(port, 0) << m_server->stderrText().toStdString();
        ASSERT_TRUE(m_peer.connectTo(port));
        // Every write leaves at once, as one arrival where the server can tell.
        m_peer.socket().setSocketOption(QAbstractSocket::LowDelayOption, 1);

        std::array<PortSerialFields, kPortCount> ports;
        for (int k = 0; k < int(ports.size()); ++k)
            ports[size_t(k)] = {"115200,N,8,1", "0", std::to_string(k + 1)};
        m_peer.send(SerialSetupRequest(ports));
        for (int k = 0; k < kPorts; ++k)
            m_peer.send(OpenRequest(k));
        ASSERT_EQ(m_peer.portList(), ""); // all three are open
    }

    // Sends transmit requests for port 2 one write at a time, each waited for on its pty.
    // Returns what port 2 received.
    QByteArray transmitEachToPort2(const QByteArray& pieces)
    {
        QByteArray got;
        for (char piece : pieces) {
            m_peer.send(TransmitRequest(std::string(1, piece), 2));
            got += m_ptys[2].readFromPort(1, 2000);
        }
        return got;
    }

    // What ports 0 and 1 received (after a listing showed every request carried out).
    QByteArray otherPortsReceived()
    {
        EXPECT_EQ(m_peer.portList(), "");
        return m_ptys[0].readFromPort(1, 200) + m_ptys[1].readFromPort(1, 200);
    }

    std::array<PtyPair, kPorts> m_ptys;
    std::unique_ptr<TarlinkProcess> m_server;
    WirePeer m_peer;
};

struct ForeignCase {
    const char* name;
    Message foreign;
    const char* logged; // the code the server logs when it has read the foreign message
};

class ServeFramingForeign : public ServeFraming, public testing::WithParamInterface<ForeignCase> {};

TEST_P(ServeFramingForeign, LaterRequestsActOnTheirOwnPort)
{
    m_peer.send(GetParam().foreign);
    ASSERT_TRUE(m_server->waitForStderr(QStringLiteral("received code \"%1\"").arg(GetParam().logged)))
        << m_server->stderrText().toStdString();

    EXPECT_EQ(transmitEachToPort2("abcde"), QByteArray("abcde"));
    EXPECT_EQ(otherPortsReceived(), QByteArray());
}

INSTANTIATE_TEST_SUITE_P(
    Serve, ServeFramingForeign,
    testing::Values(ForeignCase {"UnknownCode", {"11", "Hello", "2"}, "11"},
                    // Read as a request "3", a reply "3" leaves three fields over.
                    ForeignCase {"ReplyOfTheOtherDirection", SignalReply("True", "False", "False", "False", 1), "3"},
                    ForeignCase {"GarbageGluedToARequest", {"10", "asdf", "Hello", "2"}, "Hello"}),
    testsupport::RowName());

TEST_F(ServeFraming, AStrayByteCostsAtMostTheRequestGluedToIt)
{
    m_peer.sendRaw("x");
    const QByteArray got = transmitEachToPort2("abcde");
    // The first request may go with the stray byte; every later one arrives, in order.
    EXPECT_TRUE(got == "abcde" || got == "bcde") << got.toStdString();
    EXPECT_EQ(otherPortsReceived(), QByteArray());
}

// A request that arrives slowly (a slow radio or satellite link, a congested VPN, a sender
// paused by its system) is carried out whole, however long its rest takes; and data never acts
// as a request, whatever it ends in.
struct SlowCase {
    const char* name;
    QByteArray data; // transmitted to port 2
    int segment;     // bytes per write
    int pauseMs;     // between writes, longer than any sender would pause inside a message
};

class ServeFramingSlow : public ServeFraming, public testing::WithParamInterface<SlowCase> {};

TEST_P(ServeFramingSlow, AMessageIsCompletedHoweverLongItsRestTakes)
{
    const SlowCase& c = GetParam();
    const QByteArray bytes = WirePeer::encode(TransmitRequest(c.data.toStdString(), 2));
    ASSERT_FALSE(bytes.isEmpty());
    for (qsizetype at = 0; at < bytes.size(); at += c.segment) {
        if (at > 0)
            testsupport::settle(c.pauseMs);
        m_peer.sendRaw(bytes.mid(at, c.segment));
    }
    EXPECT_EQ(m_ptys[2].readFromPort(int(c.data.size()), 5000), c.data);
    // The port is still open (no data's tail closed it) and nothing reached another port.
    EXPECT_EQ(otherPortsReceived(), QByteArray());
    EXPECT_EQ(transmitEachToPort2("ok"), QByteArray("ok"));
}

QByteArray Pattern(int size, char last)
{
    QByteArray data(size, 'a');
    for (int k = 0; k < size; ++k)
        data[k] = char('a' + k % 26);
    data[size - 1] = last;
    return data;
}

INSTANTIATE_TEST_SUITE_P(
    Serve, ServeFramingSlow,
    testing::Values(
        // 4 KB in TCP segments at 16 kbit/s.
        SlowCase {"FourKilobytesAtSixteenKbits", Pattern(4096, 'z'), 1460, 730},
        SlowCase {"TwoWritesFarApart", Pattern(40, 'z'), 41, 300},
        // Before, the tail of a dropped message ran as requests: "9" closed port 2, "8" opened one.
        SlowCase {"DataEndingInACloseCode", Pattern(300, '9'), 200, 300},
        SlowCase {"DataEndingInAnOpenCode", Pattern(300, '8'), 200, 300},
        SlowCase {"ByteByByte", Pattern(12, '9'), 1, 30}),
    testsupport::RowName());

} // namespace
