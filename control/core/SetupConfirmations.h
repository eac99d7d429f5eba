#pragma once

namespace corvanet {

// Whether a server setup dialog and a client setup dialog have ever been confirmed in this
// process. SetServer and SetConnect run their dialog, record a confirmed answer here, and then
// listen or connect when their kind of dialog has been confirmed at any time, not only by the
// dialog just run: a later SetServer whose dialog is cancelled still listens once a server
// dialog was applied, as the control has always behaved.
//
// Life: one instance per process, shared by every control in it; both answers are false when
// the process starts, are set only by recordServer() and recordClient(), and are never cleared
// (tests start from a clean state with resetForTests()). Only the Qt event loop's thread
// touches it.
class SetupConfirmations {
public:
    static SetupConfirmations& instance();

    void recordServer() { m_server = true; }
    void recordClient() { m_client = true; }
    bool serverConfirmed() const { return m_server; }
    bool clientConfirmed() const { return m_client; }

    void resetForTests()
    {
        m_server = false;
        m_client = false;
    }

private:
    SetupConfirmations() = default;

    bool m_server = false;
    bool m_client = false;
};

} // namespace corvanet
