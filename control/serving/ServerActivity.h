#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include "platform/PortRecorder.h"

#include <map>

namespace corvanet {

// What happened on one COM number of a serving process, counted since it started. Plain
// integers: the data path adds a chunk's size, nothing per byte, no lock (every caller runs on
// the event loop's thread). A port served to a client records into it, and through it the
// trace hears the port.
struct ComActivity : PortRecorder {
    void bytesToDevice(int com, const QByteArray& data) override;
    void bytesFromDevice(int com, const QByteArray& data) override;
    bool hearsChanges() const override;
    void change(int com, const QString& what) override;
    void deviceLost(int com, const QString& reason) override;

    quint64 bytesGivenToDevice = 0;   // given to the device to transmit
    quint64 bytesReadFromDevice = 0; // read from the device
    quint64 opens = 0;           // opens for a client (not the listing's probes, not reopens)
    std::map<QString, quint64> refusedOpens; // by reason: busy, not_served, no_device, device_error
    quint64 deviceLosses = 0;
    quint64 deviceReturns = 0;   // reopened by itself after a loss, for the client that held it
    quint64 pauses = 0;          // a client was told to wait: the device took its bytes too slowly
    quint64 takeovers = 0;       // a client took it from the client holding it (--takeover)
    QString lastError;
    QDateTime lastErrorAt;
};

// How the connections of one face (our own protocol, or RFC 2217) went.
struct FaceActivity {
    quint64 accepted = 0;
    // by reason: busy (RFC 2217: its one client is served), full (ours: --max-clients served),
    // not_allowed, tls_handshake_failed, port_refused (RFC 2217: its port did not open)
    std::map<QString, quint64> refused;
};

// Receives the bytes and the changes of every port while a trace is on. Called on the event
// loop's thread, in the order things happened; it must not run the event loop.
class PortTraceSink {
public:
    enum class Direction { ToDevice, FromDevice };
    virtual ~PortTraceSink() = default;
    virtual void bytes(int com, Direction direction, const QByteArray& data) = 0;
    // A change between the bytes: lines, settings, opened, closed, device lost.
    virtual void change(int com, const QString& what) = 0;
};

// The process-wide record of a serving process's ports and connections, for the operator's
// view (metrics, status page) and the trace. Called on the event loop's thread only.
class ServerActivity {
public:
    // The record of COM `number`, made on first use; its address stays the same for the life of
    // the process, so a port may keep it while open.
    static ComActivity& com(int number);
    static const std::map<int, ComActivity>& coms();
    // The record of COM `number` if it has one, else nullptr.
    static ComActivity* find(int number);
    // Refused opens of numbers that have no record and name no device (not served, or no
    // device there), by reason: counted together, so that clients asking for every number do
    // not make a record for each.
    static std::map<QString, quint64>& otherRefusedOpens();
    static FaceActivity& tarlinkFace();
    static FaceActivity& rfc2217Face();
    // The client of our own face had to wait: the ports were not read while it did not take
    // what was sent.
    static quint64& networkPauses();

    // Notes an error of COM `number` with the time it happened.
    static void noteError(int number, const QString& error);

    // The trace, or nullptr while tracing is off (then nothing is traced and nothing costs more
    // than this test). The sink is not owned; clear it before it goes.
    static void setTraceSink(PortTraceSink* sink);
    static PortTraceSink* traceSink() { return s_traceSink; }
    // Tells the trace of a change of COM `number`, when tracing is on.
    static void traceChange(int number, const QString& what)
    {
        if (s_traceSink)
            s_traceSink->change(number, what);
    }

private:
    static inline PortTraceSink* s_traceSink = nullptr;
};

} // namespace corvanet
