// The TLS listening server over real loopback connections, with peers that say nothing: how
// long one may stay silent, and who makes room when too many wait for their handshakes.

#include "platform/TlsConfiguration.h"
#include "platform/TlsServer.h"

#include "support/RawConnection.h"
#include "support/SilentFlood.h"
#include "support/TestCertificates.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using corvanet::TlsServer;
using testsupport::RawConnection;
using testsupport::waitUntil;

namespace {

// The first bytes of a TLS client hello: a handshake record, version 3.1.
const QByteArray kHelloStart("\x16\x03\x01", 3);

class TlsServerTest : public testing::Test {
protected:
    void SetUp() override
    {
        const auto& certificates = testsupport::TestCertificates::instance();
        ASSERT_TRUE(certificates.isValid()) << certificates.error().toStdString();
        corvanet::TransportOptions options;
        options.tls = true;
        options.certificateFile = certificates.pem(QStringLiteral("server"));
        options.keyFile = certificates.key(QStringLiteral("server"));
        QString error;
        const auto configuration = corvanet::MakeTlsConfiguration(options, corvanet::TlsRole::Server, &error);
        ASSERT_TRUE(configuration) << error.toStdString();
        m_server = std::make_unique<TlsServer>(*configuration, nullptr);
        QObject::connect(m_server.get(), &TlsServer::handshakeFailed,
                         [this](const QString&, const QString& reason) { m_reasons.append(reason); });
        m_server->setListenBacklogSize(1024); // as the socket component listens: room for a burst
        ASSERT_TRUE(m_server->listen(QHostAddress::LocalHost, 0));
        m_port = m_server->serverPort();
    }

    // Waits (running the server's events) until `connection` has ended.
    bool waitForEnd(RawConnection& connection, int timeoutMs)
    {
        return waitUntil([&] { return connection.receive(1, 0).isEmpty() && !connection.isOpen(); }, timeoutMs);
    }

    std::unique_ptr<TlsServer> m_server;
    quint16 m_port = 0;
    QStringList m_reasons;
};

TEST_F(TlsServerTest, AConnectionThatSendsNothingIsClosedLongBeforeAHandshakeThatBegan)
{
    RawConnection silent(m_port);
    RawConnection talking(m_port);
    ASSERT_TRUE(silent.isOpen() && talking.isOpen());
    talking.send(kHelloStart); // and then nothing more

    ASSERT_TRUE(waitForEnd(silent, TlsServer::kFirstBytesTimeoutMs + 3000)) << m_reasons.join(u'\n').toStdString();
    EXPECT_EQ(silent.ending(), RawConnection::Ending::Closed) << RawConnection::describe(silent.ending());
    ASSERT_EQ(m_reasons.size(), 1);
    EXPECT_TRUE(m_reasons.first().contains(QStringLiteral("sent nothing"))) << m_reasons.first().toStdString();
    talking.receive(1 << 16, 0); // the server's answer to half a hello, if any
    EXPECT_TRUE(talking.isOpen()) << "a handshake that began has until the handshake's own bound";
    EXPECT_EQ(m_server->waitingHandshakes(), 1);
}

// The loopback address 127.0.2.n, for connections from many hosts.
QByteArray hostAddress(int n)
{
    return QByteArray("127.0.2.") + QByteArray::number(1 + n % 250);
}

TEST_F(TlsServerTest, WhenTooManyWaitTheOneSilentLongestMakesRoom)
{
    const int capacity = m_server->capacity();
    ASSERT_TRUE(testsupport::SilentFlood::allowDescriptors(2 * capacity + 64));
    // From many hosts, none of them past its own share.
    const int hosts = capacity / m_server->perSourceLimit() * 2;
    std::vector<std::unique_ptr<RawConnection>> silent;
    for (int i = 0; i < capacity; ++i) {
        silent.push_back(std::make_unique<RawConnection>(m_port, hostAddress(i % hosts).constData()));
        ASSERT_TRUE(silent.back()->isOpen()) << i << ": " << silent.back()->errorText().toStdString();
    }
    ASSERT_TRUE(waitUntil([&] { return m_server->waitingHandshakes() == capacity; }));

    RawConnection newcomer(m_port, hostAddress(hosts).constData());
    newcomer.send(kHelloStart);
    ASSERT_TRUE(waitForEnd(*silent.front(), 5000)) << m_reasons.join(u'\n').toStdString();
    EXPECT_EQ(silent.front()->ending(), RawConnection::Ending::Closed);
    ASSERT_FALSE(m_reasons.isEmpty());
    EXPECT_TRUE(m_reasons.first().contains(QStringLiteral("to make room"))) << m_reasons.first().toStdString();
    EXPECT_EQ(m_server->waitingHandshakes(), capacity);
    newcomer.receive(1 << 16, 0);
    EXPECT_TRUE(newcomer.isOpen());
    for (size_t i = 1; i < silent.size(); ++i)
        EXPECT_TRUE(silent[i]->isOpen()) << i;
}

// One host's connections, however many, hold no more than its share of the places: the one of
// them silent longest makes room for its next one, while another host's connection, silent for
// longer still and far below capacity, stays.
TEST_F(TlsServerTest, OneHostHoldsNoMoreThanItsShare)
{
    const int share = m_server->perSourceLimit();
    ASSERT_LT(share, m_server->capacity());
    RawConnection elsewhere(m_port, "127.0.0.2");
    ASSERT_TRUE(elsewhere.isOpen());
    std::vector<std::unique_ptr<RawConnection>> flood;
    for (int i = 0; i < share; ++i) {
        flood.push_back(std::make_unique<RawConnection>(m_port, "127.0.0.1"));
        ASSERT_TRUE(flood.back()->isOpen()) << i;
    }
    ASSERT_TRUE(waitUntil([&] { return m_server->waitingHandshakes() == share + 1; }));

    RawConnection next(m_port, "127.0.0.1");
    next.send(kHelloStart);
    ASSERT_TRUE(waitForEnd(*flood.front(), 5000)) << m_reasons.join(u'\n').toStdString();
    EXPECT_TRUE(m_reasons.first().contains(QStringLiteral("to make room"))) << m_reasons.first().toStdString();
    EXPECT_EQ(m_server->waitingHandshakes(), share + 1);
    elsewhere.receive(1, 0);
    EXPECT_TRUE(elsewhere.isOpen());
    next.receive(1 << 16, 0);
    EXPECT_TRUE(next.isOpen());
}

// A host whose every place holds a handshake that began: its next connection is closed while
// those handshakes are young; once they have stalled, the one quiet longest makes room, never
// one whose client has sent more meanwhile.
TEST_F(TlsServerTest, AStalledHandshakeMakesRoomOnlyForItsOwnHostAndNeverOneThatMoves)
{
    const int share = m_server->perSourceLimit();
    std::vector<std::unique_ptr<RawConnection>> begun;
    for (int i = 0; i < share; ++i) {
        begun.push_back(std::make_unique<RawConnection>(m_port, "127.0.0.1"));
        ASSERT_TRUE(begun.back()->isOpen()) << i;
        begun.back()->send(kHelloStart);
    }
    ASSERT_TRUE(waitUntil([&] { return m_server->waitingHandshakes() == share; }));

    RawConnection tooEarly(m_port, "127.0.0.1");
    ASSERT_TRUE(waitForEnd(tooEarly, 5000)) << "a handshake that just began made room";
    EXPECT_EQ(tooEarly.ending(), RawConnection::Ending::Closed);
    RawConnection elsewhere(m_port, "127.0.0.2"); // another host is not kept out meanwhile
    testsupport::settle(200);
    elsewhere.receive(1, 0);
    EXPECT_TRUE(elsewhere.isOpen());

    testsupport::settle(TlsServer::kStalledHandshakeMs + 300);
    begun.front()->send(QByteArray(1, '\x02')); // the quietest moves on
    testsupport::settle(100);
    RawConnection next(m_port, "127.0.0.1");
    ASSERT_TRUE(waitForEnd(*begun[1], 5000)) << m_reasons.join(u'\n').toStdString();
    begun.front()->receive(1 << 16, 0);
    EXPECT_TRUE(begun.front()->isOpen()) << "a handshake that moves was closed";
    for (size_t i = 2; i < begun.size(); ++i) {
        begun[i]->receive(1 << 16, 0);
        EXPECT_TRUE(begun[i]->isOpen()) << i;
    }
    next.receive(1, 0);
    EXPECT_TRUE(next.isOpen());
}

} // namespace
