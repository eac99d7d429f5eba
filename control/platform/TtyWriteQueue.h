#pragma once

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>

#include <deque>

namespace corvanet {

// The transmit side of an open tty descriptor: bytes go to the descriptor within the call when
// it takes them, and what it cannot take yet is queued and written as soon as it can take more
// (a write notifier of this queue's own, enabled only while bytes wait).
//
// The queue owns the descriptor's writability: nothing else may write to it, so a write of
// the queue never meets a descriptor filled behind its back. Queued chunks are kept as the
// caller's shared byte arrays (no copy); their total is bounded by the caller's back-pressure.
class TtyWriteQueue : public QObject {
    Q_OBJECT
public:
    explicit TtyWriteQueue(QObject* parent = nullptr);
    ~TtyWriteQueue() override;

    // Starts writing to `fd` (open, non-blocking). Nothing may be queued.
    void attach(int fd);
    // Stops writing: what waits is dropped, the descriptor is left alone.
    void detach();
    bool attached() const { return m_fd >= 0; }

    // Writes `data` now as far as the descriptor takes it and queues the rest. Returns false
    // when the descriptor failed (the device is gone): the queue is then empty, and failed()
    // is not raised for it.
    bool write(const QByteArray& data);
    // Hands as much of the queue to the descriptor as it takes now, without waiting.
    void writeWhatFits();
    // Drops what waits.
    void clear();
    // Bytes queued and not yet taken by the descriptor.
    qint64 pending() const { return m_pending; }
    // The last failure's reason, in words.
    const QString& errorText() const { return m_errorText; }

signals:
    // Queued bytes went to the descriptor from the event loop.
    void drained();
    // The descriptor failed while writing queued bytes (the device is gone; the queue is then
    // empty): `reason` in words.
    void failed(const QString& reason);

private:
    enum class Outcome { AllTaken, Full, Failed };
    // Writes queued chunks until the queue is empty, the descriptor is full or it fails.
    Outcome writeQueued();
    void onWritable();

    int m_fd = -1;
    QSocketNotifier m_writable;
    std::deque<QByteArray> m_chunks;
    qsizetype m_headOffset = 0; // bytes of the first chunk already written
    qint64 m_pending = 0;
    QString m_errorText;
};

} // namespace corvanet
