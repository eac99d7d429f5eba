#include "platform/OrderlyClose.h"

#include <QAbstractSocket>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvanet {

namespace {

int g_lingering = 0;

// Bytes the peer sent that the system holds unread.
int unreadBytes(int descriptor)
{
    int count = 0;
    return ::ioctl(descriptor, FIONREAD, &count) == 0 ? count : 0;
}

// Reads off everything the system holds; false once the peer has closed its end (or the
// connection failed).
bool dropUnread(int descriptor)
{
    char scratch[4096];
    for (;;) {
        const ssize_t n = ::recv(descriptor, scratch, sizeof scratch, MSG_DONTWAIT);
        if (n > 0)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    }
}

// One connection after its end of sending: reads and drops until the peer closes or the time
// is up, then closes the descriptor.
class Lingering : public QObject {
public:
    explicit Lingering(int descriptor)
        : QObject(QCoreApplication::instance())
        , m_descriptor(descriptor)
        , m_readable(descriptor, QSocketNotifier::Read, this)
    {
        ++g_lingering;
        connect(&m_readable, &QSocketNotifier::activated, this, [this] {
            if (!dropUnread(m_descriptor))
                finish();
        });
        QTimer::singleShot(OrderlyClose::kLingerMs, this, [this] { finish(); });
    }
    ~Lingering() override
    {
        --g_lingering;
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }

private:
    void finish()
    {
        if (m_descriptor < 0)
            return;
        m_readable.setEnabled(false);
        dropUnread(m_descriptor); // what came last, so that closing sends no reset
        ::close(m_descriptor);
        m_descriptor = -1;
        deleteLater();
    }

    int m_descriptor;
    QSocketNotifier m_readable;
};

} // namespace

void OrderlyClose::close(QAbstractSocket* connection)
{
    if (!connection)
        return;
    const int descriptor = int(connection->socketDescriptor());
    // A second descriptor of the same connection outlives the socket object: the object's own
    // close then leaves the connection open, for the orderly end below.
    const int kept = descriptor >= 0 ? ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0) : -1;
    connection->disconnect();
    connection->abort();
    connection->deleteLater();
    if (kept < 0)
        return;
    ::shutdown(kept, SHUT_WR);
    if (unreadBytes(kept) == 0 || QCoreApplication::instance() == nullptr) {
        dropUnread(kept);
        ::close(kept);
        return;
    }
    new Lingering(kept);
}

int OrderlyClose::lingering()
{
    return g_lingering;
}

} // namespace corvanet
