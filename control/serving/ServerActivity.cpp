/*
 * Keeps one process-wide Record, created on first use, that every ServerActivity accessor hands
 * out by reference. ComActivity's recorder overrides add chunk sizes to its counters and pass
 * bytes and changes on to the trace sink only while one is set.
 */
#include "serving/ServerActivity.h"

namespace corvanet {

namespace {

struct Record {
    std::map<int, ComActivity> coms;
    FaceActivity tarlink;
    FaceActivity rfc2217;
    quint64 networkPauses = 0;
    std::map<QString, quint64> otherRefusedOpens;
};

Record& record()
{
    // A function-local static is constructed on first call, so the record exists before any
    // accessor reaches it.
    static Record instance;
    return instance;
}

} // namespace

ComActivity& ServerActivity::com(int number)
{
    // operator[] makes a zeroed record for an unseen number; std::map nodes do not move, so the
    // reference stays valid as other numbers are added.
    return record().coms[number];
}

const std::map<int, ComActivity>& ServerActivity::coms()
{
    return record().coms;
}

ComActivity* ServerActivity::find(int number)
{
    const auto found = record().coms.find(number);
    // Unlike com, find never makes a record.
    return found == record().coms.end() ? nullptr : &found->second;
}

std::map<QString, quint64>& ServerActivity::otherRefusedOpens()
{
    return record().otherRefusedOpens;
}

FaceActivity& ServerActivity::tarlinkFace()
{
    return record().tarlink;
}

FaceActivity& ServerActivity::rfc2217Face()
{
    return record().rfc2217;
}

quint64& ServerActivity::networkPauses()
{
    return record().networkPauses;
}

void ServerActivity::noteError(int number, const QString& error)
{
    ComActivity& activity = com(number);
    activity.lastError = error;
    activity.lastErrorAt = QDateTime::currentDateTimeUtc();
}

void ComActivity::bytesToDevice(int com, const QByteArray& data)
{
    bytesGivenToDevice += quint64(data.size());
    if (PortTraceSink* trace = ServerActivity::traceSink())
        trace->bytes(com, PortTraceSink::Direction::ToDevice, data);
}

void ComActivity::bytesFromDevice(int com, const QByteArray& data)
{
    bytesReadFromDevice += quint64(data.size());
    if (PortTraceSink* trace = ServerActivity::traceSink())
        trace->bytes(com, PortTraceSink::Direction::FromDevice, data);
}

bool ComActivity::hearsChanges() const
{
    return ServerActivity::traceSink() != nullptr;
}

void ComActivity::change(int com, const QString& what)
{
    ServerActivity::traceChange(com, what);
}

void ComActivity::deviceLost(int com, const QString& reason)
{
    // A loss is counted, becomes the COM's last error and reaches the trace with the same text,
    // e.g. reason "unplugged" gives "device lost: unplugged".
    ++deviceLosses;
    const QString what = QStringLiteral("device lost: %1").arg(reason);
    ServerActivity::noteError(com, what);
    ServerActivity::traceChange(com, what);
}

void ServerActivity::setTraceSink(PortTraceSink* sink)
{
    // Not owned; a null sink turns tracing off.
    s_traceSink = sink;
}

} // namespace corvanet
