#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace testsupport {

// A loopback TCP client made with the system's calls alone, so that a test sees exactly how
// the server ended it: refused at connect, closed in order (end of stream) or reset. (Qt reports
// a reset and an orderly close alike.) Every wait is bounded; nothing runs the Qt event loop.
class RawConnection {
public:
    enum class Ending {
        None,      // still open
        Refused,   // the connection attempt was refused
        Closed,    // the server closed the connection in order
        Reset,     // the server reset the connection
        Failed,    // any other failure (see errorText())
    };

    // Connects to 127.0.0.1:port, from sourceAddress when given (any 127.x.y.z).
    explicit RawConnection(quint16 port, const char* sourceAddress = nullptr, int timeoutMs = 5000);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool isOpen() const { return m_fd >= 0 && m_ending == Ending::None; }
    Ending ending() const { return m_ending; }
    QString errorText() const { return m_errorText; }

    // Sends all bytes; false when the connection has ended.
    bool send(const QByteArray& bytes);
    // Sends as much of the bytes as the other side takes: until all are sent, the connection
    // ended, or nothing more went for stallMs. Returns how many were sent.
    qsizetype sendUntilStalled(const QByteArray& bytes, int stallMs);
    // Waits until at least `count` bytes have arrived in all or the connection ended, at most
    // timeoutMs; returns everything received so far.
    QByteArray receive(qsizetype count, int timeoutMs);
    // Ends the connection in order, or with a reset.
    void close();
    void reset();

    static const char* describe(Ending ending);

private:
    void endWith(int error);

    int m_fd = -1;
    Ending m_ending = Ending::None;
    QString m_errorText;
    QByteArray m_received;
};

} // namespace testsupport
