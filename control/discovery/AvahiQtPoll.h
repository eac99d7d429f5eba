#pragma once

#include <avahi-common/watch.h>

namespace corvanet {

// Avahi's main-loop interface (AvahiPoll) served by the Qt event loop of the thread that
// creates it: file-descriptor watches become QSocketNotifiers, timeouts become single-shot
// QTimers. Avahi's client library then runs its D-Bus traffic inside Qt's loop, with no thread
// of its own. Every watch and timeout Avahi made must be freed (Avahi does so when its client is
// freed) before this object goes; freeing one from inside its own callback is allowed.
class AvahiQtPoll {
public:
    AvahiQtPoll();
    AvahiQtPoll(const AvahiQtPoll&) = delete;
    AvahiQtPoll& operator=(const AvahiQtPoll&) = delete;

    const AvahiPoll* api() const { return &m_api; }

private:
    AvahiPoll m_api {};
};

} // namespace corvanet
