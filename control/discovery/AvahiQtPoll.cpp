/*
 * Implements Avahi's poll callbacks on Qt objects. Each watch_new or timeout_new allocates an
 * AvahiWatch or AvahiTimeout whose notifier or timer calls back into Avahi. The matching free
 * marks it freed and schedules its deletion instead of deleting it at once. AvahiQtPoll only fills
 * the AvahiPoll table with these free functions, and the objects themselves hold all the state.
 */
#include "AvahiQtPoll.h"

#include <QDateTime>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/time.h>

// Avahi's opaque watch and timeout types, defined here: they are what this adapter hands out.
// Each is a QObject so that one freed from inside its own callback is deleted later, once the
// notifier or timer that called it has returned.
struct AvahiWatch : QObject {
    AvahiWatch(int fd, AvahiWatchEvent wanted, AvahiWatchCallback callback, void* userdata)
        : read(fd, QSocketNotifier::Read, this)
        , write(fd, QSocketNotifier::Write, this)
        , callback(callback)
        , userdata(userdata)
    {
        // Both notifiers watch the same descriptor and each reports only its own direction, so a
        // socket ready both ways calls back twice.
        QObject::connect(&read, &QSocketNotifier::activated, this, [this] { fire(AVAHI_WATCH_IN); });
        QObject::connect(&write, &QSocketNotifier::activated, this, [this] { fire(AVAHI_WATCH_OUT); });
        update(wanted);
    }

    void update(AvahiWatchEvent wanted)
    {
        if (freed)
            return;
        // A disabled notifier stays attached but emits nothing, which turns off an event Avahi no
        // longer wants without recreating the watch.
        read.setEnabled(wanted & AVAHI_WATCH_IN);
        write.setEnabled(wanted & AVAHI_WATCH_OUT);
    }

    void fire(AvahiWatchEvent event)
    {
        if (freed)
            return;
        // happened is what watch_get_events reports, and it is non-zero only while the callback
        // runs.
        happened = event;
        callback(this, int(read.socket()), event, userdata);
        // The callback may have released this watch; then it is left alone until its deferred
        // deletion.
        if (!freed)
            happened = AvahiWatchEvent(0);
    }

    void release()
    {
        freed = true;
        read.setEnabled(false);
        write.setEnabled(false);
        deleteLater();
    }

    QSocketNotifier read;
    QSocketNotifier write;
    AvahiWatchCallback callback;
    void* userdata;
    AvahiWatchEvent happened = AvahiWatchEvent(0);
    bool freed = false;
};

struct AvahiTimeout : QObject {
    AvahiTimeout(AvahiTimeoutCallback callback, void* userdata) : callback(callback), userdata(userdata)
    {
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, this, [this] {
            if (!freed)
                this->callback(this, this->userdata);
        });
    }

    // Avahi gives an absolute time of the system clock; null disables the timeout.
    void update(const struct timeval* when)
    {
        if (freed)
            return;
        if (!when) {
            timer.stop();
            return;
        }
        struct timeval now {};
        gettimeofday(&now, nullptr);
        // Milliseconds until the deadline, rounded up by the microseconds term: 2 s and 500000 µs
        // ahead gives 2000 + 500999/1000 = 2500, and 1 s and -400000 µs gives 1000 - 399 = 601.
        const qint64 ms = (qint64(when->tv_sec) - now.tv_sec) * 1000 + (qint64(when->tv_usec) - now.tv_usec + 999) / 1000;
        // Clamped so that a past deadline fires on the next loop pass and the value fits in an
        // int.
        timer.start(int(qBound(qint64(0), ms, qint64(24 * 3600 * 1000))));
    }

    void release()
    {
        freed = true;
        timer.stop();
        deleteLater();
    }

    QTimer timer;
    AvahiTimeoutCallback callback;
    void* userdata;
    bool freed = false;
};

namespace corvanet {

namespace {

AvahiWatch* watchNew(const AvahiPoll*, int fd, AvahiWatchEvent event, AvahiWatchCallback callback, void* userdata)
{
    return new AvahiWatch(fd, event, callback, userdata);
}

void watchUpdate(AvahiWatch* watch, AvahiWatchEvent event)
{
    watch->update(event);
}

AvahiWatchEvent watchGetEvents(AvahiWatch* watch)
{
    return watch->happened;
}

void watchFree(AvahiWatch* watch)
{
    watch->release();
}

AvahiTimeout* timeoutNew(const AvahiPoll*, const struct timeval* when, AvahiTimeoutCallback callback, void* userdata)
{
    auto* timeout = new AvahiTimeout(callback, userdata);
    timeout->update(when);
    return timeout;
}

void timeoutUpdate(AvahiTimeout* timeout, const struct timeval* when)
{
    timeout->update(when);
}

void timeoutFree(AvahiTimeout* timeout)
{
    timeout->release();
}

} // namespace

AvahiQtPoll::AvahiQtPoll()
{
    m_api.userdata = this;
    m_api.watch_new = watchNew;
    m_api.watch_update = watchUpdate;
    m_api.watch_get_events = watchGetEvents;
    m_api.watch_free = watchFree;
    m_api.timeout_new = timeoutNew;
    m_api.timeout_update = timeoutUpdate;
    m_api.timeout_free = timeoutFree;
}

} // namespace corvanet
