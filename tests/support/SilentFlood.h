#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <atomic>
#include <thread>

namespace testsupport {

// Connections to a loopback port that never send a byte (or only firstBytes, once connected,
// and then nothing), kept up from a thread of their own (so they go on while the test waits on
// its event loop): `connections` at once, each one the server closes replaced at once. They come
// from `sources` loopback addresses, firstSource (127.0.0.2) on, and with lifetimeMs each is
// closed after that long and replaced, so that they come and go on their own. opensPerSecond
// bounds how fast new ones are made (0: as fast as they are needed); without `replace` each is
// made once, and those the server closes are not made again.
class SilentFlood {
public:
    struct Options {
        quint16 port = 0;
        int connections = 16;
        int sources = 1;
        int lifetimeMs = 0;     // 0: until the server closes it
        int opensPerSecond = 0; // 0: no bound
        bool replace = true;
        QByteArray firstBytes;            // e.g. half a TLS client hello
        quint32 firstSource = 0x7f000002; // 127.0.0.2
    };

    explicit SilentFlood(const Options& options);
    ~SilentFlood();
    SilentFlood(const SilentFlood&) = delete;
    SilentFlood& operator=(const SilentFlood&) = delete;

    // Connections made so far (whose handshake the system completed).
    qint64 made() const { return m_made; }
    // Connections open now.
    int open() const { return m_open; }
    // Connections the server ended (closed or reset) so far.
    qint64 endedByServer() const { return m_endedByServer; }

    // Raises this process's limit of open descriptors (the soft one, up to the hard one) to at
    // least `count`, for a flood and a server started after it; false when the hard limit is lower.
    static bool allowDescriptors(int count);

private:
    void run();

    Options m_options;
    std::atomic<bool> m_stop {false};
    std::atomic<qint64> m_made {0};
    std::atomic<int> m_open {0};
    std::atomic<qint64> m_endedByServer {0};
    std::thread m_thread;
};

} // namespace testsupport
