// Back-pressure of a server control, both ways, over a real connection and a pty: when the client
// does not read, the server stops reading its serial port (the bytes wait in the tty); when a port
// cannot take data as fast as the client sends it, it is paused, and a client that keeps
// sending to it anyway meets a server that stops reading the socket. Nothing
// accepted is dropped: once the far side reads again, every byte arrives in order.
#include "front/TarlinkParts.h"
#include "ServerFixture.h"

#include "core/BackPressure.h"
#include "platform/DeviceSerialPort.h"
#include "platform/TcpSocket.h"

#include <cerrno>
#include <iostream>
#include <unistd.h>

namespace servertest {
namespace {

using corvanet::BackPressure;
using corvanet::DeviceSerialPort;
using corvanet::TcpSocket;

// Bytes of every value, in a sequence that does not repeat within a short distance.
QByteArray pattern(qsizetype size, int salt)
{
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251 + salt) & 0xff);
    return bytes;
}

class BackPressureTest : public ServerControlTest {
protected:
    void SetUp() override
    {
        ServerControlTest::SetUp();
        m_pty = &plugPty(comOf(0));
        ASSERT_TRUE(openPort(0));
    }

    PtyPair* m_pty = nullptr;
};

TEST_F(BackPressureTest, PortIsNotReadWhileTheClientDoesNotRead)
{
    m_peer.send(corvanet::protocol::RxRequest(true, 0));
    barrier();
    m_peer.pauseReading(true);

    // The far end writes until the tty takes no more: that only happens once the server stopped
    // reading the port.
    const QByteArray data = pattern(64 * 1024 * 1024, 1);
    qsizetype written = 0;
    int refusedInARow = 0;
    const bool ttyFull = waitUntil(
        [&] {
            const size_t chunk = size_t(std::min<qsizetype>(data.size() - written, 64 * 1024));
            const ssize_t n = ::write(m_pty->masterFd(), data.constData() + written, chunk);
            if (n > 0) {
                written += n;
                refusedInARow = 0;
            } else if (n < 0 && errno == EAGAIN) {
                ++refusedInARow;
            }
            return refusedInARow >= 200;
        },
        60000);
    ASSERT_TRUE(ttyFull) << "the server kept reading the port: " << written << " bytes taken";
    std::cerr << "the tty was full after " << written << " bytes\n";

    // What waits to go out stays within the bound, plus the last read of one port.
    const qint64 bound = BackPressure::kSendLimit + 2 * DeviceSerialPort::kMaxReadBuffer + 1024;
    EXPECT_LE(CoreOf(*m_control).tcpTarlink().bytesToSend(), bound);
    EXPECT_LE(component(0).inBufferCount(), DeviceSerialPort::kMaxReadBuffer);

    m_peer.pauseReading(false);
    QByteArray received;
    size_t seen = 0;
    waitUntil(
        [&] {
            const auto& messages = m_peer.received();
            for (; seen < messages.size(); ++seen)
                if (messages[seen].size() == 3 && messages[seen][0] == "2" && messages[seen][2] == "0")
                    received += QByteArray::fromStdString(messages[seen][1]);
            return received.size() >= written;
        },
        60000);
    EXPECT_EQ(received.size(), written);
    EXPECT_TRUE(received == data.left(written)) << "the bytes differ";
}

TEST_F(BackPressureTest, SocketIsNotReadWhileThePortCannotKeepUp)
{
    // Nobody reads the far end of the pty: the port takes only what the tty holds. This peer
    // keeps sending to the full port, so the server ends up not reading its socket.
    // (a pty itself takes a few MiB before it stops taking more)
    const QByteArray data = pattern(3 * BackPressure::kPortLimit, 2);
    for (qsizetype at = 0; at < data.size(); at += 8192)
        m_peer.transmit(data.mid(at, 8192), 0);

    ASSERT_TRUE(waitUntil([&] { return CoreOf(*m_control).tcpTarlink().readingPaused(); }, 30000));
    EXPECT_TRUE(CoreOf(*m_control).backPressure().portPaused(0));
    // The port holds at most the bound plus what one read of the socket carried.
    const qint64 bound = BackPressure::kPortLimit + TcpSocket::kReadAhead;
    EXPECT_LE(component(0).outBufferCount(), bound);
    testsupport::settle(200);
    EXPECT_LE(component(0).outBufferCount(), bound);
    EXPECT_TRUE(CoreOf(*m_control).tcpTarlink().readingPaused());

    QByteArray received;
    waitUntil(
        [&] {
            received += m_pty->readFromPort(1, 10);
            return received.size() >= data.size();
        },
        60000);
    EXPECT_EQ(received.size(), data.size());
    EXPECT_TRUE(received == data) << "the bytes differ";
    EXPECT_FALSE(CoreOf(*m_control).tcpTarlink().readingPaused());
}

} // namespace
} // namespace servertest
