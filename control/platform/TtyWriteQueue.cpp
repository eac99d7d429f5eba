/*
 * Sends bytes to a non-blocking tty descriptor in order, writing within the call where it can and
 * queuing the rest. write() goes to the descriptor directly only when nothing already waits.
 * writeQueued() drains chunks from the front, keeping the offset into the first chunk and the
 * pending total in step. The write notifier is enabled only after the descriptor reports full, and
 * onWritable() resumes draining from the event loop, then signals drained() or failed(). attach()
 * must come before write(); detach() and clear() drop what waits.
 */
#include "platform/TtyWriteQueue.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace corvanet {

TtyWriteQueue::TtyWriteQueue(QObject* parent)
    : QObject(parent), m_writable(QSocketNotifier::Write)
{
    // Off until a write finds the descriptor full: a tty is usually writable, so an enabled
    // notifier would fire again and again with nothing to send.
    m_writable.setEnabled(false);
    connect(&m_writable, &QSocketNotifier::activated, this, &TtyWriteQueue::onWritable);
}

TtyWriteQueue::~TtyWriteQueue() = default;

void TtyWriteQueue::attach(int fd)
{
    // Detaching first drops bytes queued for an earlier descriptor, so none of them reach the new
    // one.
    detach();
    m_fd = fd;
    m_writable.setSocket(fd);
    m_errorText.clear();
}

void TtyWriteQueue::detach()
{
    m_writable.setEnabled(false);
    m_writable.setSocket(-1);
    clear();
    m_fd = -1;
}

void TtyWriteQueue::clear()
{
    m_chunks.clear();
    m_headOffset = 0;
    m_pending = 0;
    m_writable.setEnabled(false);
}

bool TtyWriteQueue::write(const QByteArray& data)
{
    if (data.isEmpty())
        return true;
    if (m_fd < 0) {
        m_errorText = QStringLiteral("the device is not open");
        return false;
    }
    m_chunks.push_back(data);
    m_pending += data.size();
    // Behind bytes that already wait, the new ones wait too: order is kept, and the notifier
    // is already on.
    if (m_chunks.size() > 1)
        return true;
    switch (writeQueued()) {
    case Outcome::AllTaken:
        return true;
    case Outcome::Full:
        m_writable.setEnabled(true);
        return true;
    case Outcome::Failed:
        // The caller learns of the failure from the false return, which is why failed() is not
        // emitted here.
        clear(); // the device is gone: nothing queued can reach it
        return false;
    }
    return false;
}

void TtyWriteQueue::writeWhatFits()
{
    if (m_fd >= 0 && !m_chunks.empty() && writeQueued() == Outcome::AllTaken)
        m_writable.setEnabled(false);
}

TtyWriteQueue::Outcome TtyWriteQueue::writeQueued()
{
    while (!m_chunks.empty()) {
        const QByteArray& head = m_chunks.front();
        // left is never zero: empty data never reaches the queue, and a fully written chunk is
        // popped at once.
        const qsizetype left = head.size() - m_headOffset;
        const ssize_t written = ::write(m_fd, head.constData() + m_headOffset, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return Outcome::Full;
            m_errorText = QString::fromLocal8Bit(std::strerror(errno));
            return Outcome::Failed;
        }
        m_pending -= written;
        // For example, a 100-byte chunk of which 60 are taken leaves offset 60 and pending 40
        // lower by 60; the next pass writes the last 40 from offset 60.
        if (written < left) {
            m_headOffset += written;
            return Outcome::Full; // a short write: the descriptor took what it had room for
        }
        m_chunks.pop_front();
        m_headOffset = 0;
    }
    return Outcome::AllTaken;
}

void TtyWriteQueue::onWritable()
{
    const qint64 before = m_pending;
    const Outcome outcome = writeQueued();
    // Full keeps the notifier on to wait for room; once all is taken or the write failed, it is
    // turned off so it stops firing.
    if (outcome != Outcome::Full)
        m_writable.setEnabled(false);
    if (outcome == Outcome::Failed) {
        clear(); // the device is gone: nothing queued can reach it
        emit failed(m_errorText);
        return;
    }
    // A wake-up may write nothing (EAGAIN at once), so drained() is only emitted when pending
    // actually fell.
    if (m_pending < before)
        emit drained();
}

} // namespace corvanet
