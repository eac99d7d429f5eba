/*
 * Holds the settings and open state shared by derived serial ports, and turns the SerialPort
 * members into checks plus calls to the derived class's apply, open, close, read and write hooks.
 * Each setter validates first, applies to the device only while open, and stores the value last,
 * so a refusal thrown by a hook leaves the stored value unchanged. An open port is entered in
 * CommHandleRegistry under the handle commID returns, and each path ending the open state removes
 * it. Changes go to traceChange as lambdas that build their text only when called.
 */
#include "platform/SerialPortBase.h"

#include "platform/CommHandleRegistry.h"
#include "corvanet/PlatformError.h"

#include <limits>

namespace corvanet {

namespace {

constexpr int kMaxCommPort = 16383;

[[noreturn]] void refuse(const QString& message)
{
    throw PlatformError(message.toStdString());
}

} // namespace

SerialPortBase::~SerialPortBase()
{
    // A derived port closes its device in its own destructor; this only releases the handle
    // should it not have.
    if (m_handle != 0)
        CommHandleRegistry::remove(m_handle);
}

void SerialPortBase::setCommPort(int number)
{
    if (m_open)
        refuse(QStringLiteral("%1 is open: close it before choosing another port").arg(portLabel()));
    // The range check follows the open check, so an open port reports being open whatever number
    // is asked for.
    if (number < 1 || number > kMaxCommPort)
        refuse(QStringLiteral("COM port number %1 is outside 1 to %2").arg(number).arg(kMaxCommPort));
    m_commPort = number;
}

void SerialPortBase::setSettings(const QString& settings)
{
    QString error;
    std::optional<SerialSettings> parsed = SerialSettings::parse(settings, &error);
    if (!parsed)
        refuse(error);
    parsed->setFlow(m_settings.flow()); // the text carries no flow control
    // Checking and applying happen before m_settings is assigned, so an unparsable, unsupported or
    // device-refused setting throws with the old settings kept.
    checkSupported(*parsed);
    if (m_open)
        applySettings(*parsed);
    m_settings = *parsed;
    traceChange([this] { return QStringLiteral("settings %1").arg(m_settings.toString()); });
}

void SerialPortBase::setHandshaking(int mode)
{
    const std::optional<SerialSettings::Flow> flow = SerialSettings::flowOfHandshaking(mode);
    if (!flow)
        refuse(QStringLiteral("handshaking %1 is not 0 (none), 1 (XON/XOFF), 2 (RTS/CTS) or 3 (both)")
                   .arg(mode));
    if (m_open)
        applyHandshaking(mode);
    m_settings.setFlow(*flow);
    traceChange([mode] { return QStringLiteral("handshaking %1").arg(mode); });
}

void SerialPortBase::setInBufferSize(int bytes)
{
    if (bytes <= 0)
        refuse(QStringLiteral("input buffer size %1 is not positive").arg(bytes));
    if (m_open)
        applyInBufferSize(bytes);
    m_inBufferSize = bytes;
}

void SerialPortBase::setOutBufferSize(int bytes)
{
    // Transmission is never cut short: the size is kept for the owner but bytes beyond it are
    // queued all the same.
    if (bytes <= 0)
        refuse(QStringLiteral("output buffer size %1 is not positive").arg(bytes));
    m_outBufferSize = bytes;
}

void SerialPortBase::setInputLen(int characters)
{
    if (characters < 0)
        refuse(QStringLiteral("input length %1 is negative").arg(characters));
    m_inputLen = characters;
}

void SerialPortBase::setDTREnable(bool on)
{
    if (m_open)
        applyDtr(on);
    m_dtr = on;
    traceChange([on] { return on ? QStringLiteral("DTR on") : QStringLiteral("DTR off"); });
}

void SerialPortBase::setRTSEnable(bool on)
{
    if (m_open)
        applyRts(on);
    m_rts = on;
    traceChange([on] { return on ? QStringLiteral("RTS on") : QStringLiteral("RTS off"); });
}

void SerialPortBase::setPortOpen(bool open)
{
    if (!open) {
        if (!m_open)
            return;
        // Closing traces before forgetRecorder so the recorder still hears "closed", and it clears
        // m_open before closeDevice runs.
        traceChange([] { return QStringLiteral("closed"); });
        forgetRecorder();
        CommHandleRegistry::remove(m_handle);
        m_handle = 0;
        m_open = false;
        closeDevice();
        return;
    }
    if (m_open)
        refuse(QStringLiteral("%1 is already open").arg(portLabel()));
    // If openDevice throws, m_open stays false and no handle is registered, so a refused open
    // leaves the port closed.
    openDevice();
    m_open = true;
    m_handle = CommHandleRegistry::add(this);
}

qint32 SerialPortBase::commID() const
{
    requireOpen("have a handle");
    return m_handle;
}

void SerialPortBase::output(const QByteArray& data)
{
    requireOpen("transmit");
    writeBytes(data);
    if (m_recorder)
        m_recorder->bytesToDevice(m_commPort, data);
}

int SerialPortBase::inBufferCount() const
{
    // A closed port has nothing waiting; answering 0 lets a sweep over all ports go on past it.
    if (!m_open)
        return 0;
    // bytesWaiting may exceed int; it is clamped to INT_MAX rather than wrapping to a negative
    // count.
    return int(qMin<qint64>(bytesWaiting(), std::numeric_limits<int>::max()));
}

QByteArray SerialPortBase::input()
{
    requireOpen("read");
    // readBytes gets m_inputLen as its limit, 0 meaning all waiting bytes; only non-empty reads
    // reach the recorder.
    QByteArray data = readBytes(m_inputLen);
    if (m_recorder && !data.isEmpty())
        m_recorder->bytesFromDevice(m_commPort, data);
    return data;
}

qint32 SerialPortBase::modemStatus() const
{
    requireOpen("report modem lines");
    return readModemStatus();
}

void SerialPort::setBreak(bool)
{
    refuse(QStringLiteral("this port cannot send a break"));
}

void SerialPort::purge(bool received, bool transmit)
{
    if (transmit)
        refuse(QStringLiteral("this port cannot discard its transmit bytes"));
    if (received) {
        // input() returns at most inputLen bytes, so the loop repeats until nothing waits: with
        // inputLen 10 and 25 bytes waiting it reads 10, 10, then 5.
        while (inBufferCount() > 0)
            input();
    }
}

void SerialPortBase::checkSupported(const SerialSettings&) const {}

void SerialPortBase::applyInBufferSize(int) {}

void SerialPortBase::raiseComm(CommEventCode event)
{
    m_commEvent = event;
    // Only modem-line events (CTS through Ring, codes 3 to 6) trace the lines, and only while a
    // recorder hears changes; commEvent is set before emitting so handlers can read it.
    if (event >= EvCTS && event <= EvRing && m_recorder && m_recorder->hearsChanges())
        traceLines();
    emit onComm();
}

void SerialPortBase::markClosed(const QString& reason)
{
    // Ends the open state without calling closeDevice: the recorder is told deviceLost and
    // dropped, the handle is released, and a second call does nothing.
    if (!m_open)
        return;
    if (m_recorder) {
        m_recorder->deviceLost(m_commPort, reason);
        forgetRecorder();
    }
    CommHandleRegistry::remove(m_handle);
    m_handle = 0;
    m_open = false;
}

QString SerialPortBase::portLabel() const
{
    return QStringLiteral("COM%1").arg(m_commPort);
}

void SerialPortBase::traceLines() const
{
    const qint32 status = readModemStatus();
    const auto level = [status](qint32 bit) { return (status & bit) ? "on" : "off"; };
    // The level texts are built inside the lambda, so no line text is formatted unless traceChange
    // calls it; the status is read beforehand in any case.
    traceChange([&] {
        return QStringLiteral("lines CTS %1, DSR %2, RI %3, CD %4")
            .arg(QLatin1StringView(level(MsCTS)), QLatin1StringView(level(MsDSR)), QLatin1StringView(level(MsRing)),
                 QLatin1StringView(level(MsCD)));
    });
}

void SerialPortBase::forgetRecorder()
{
    m_recorder = nullptr;
}

void SerialPortBase::requireOpen(const char* action) const
{
    if (!m_open)
        refuse(QStringLiteral("%1 is closed: cannot %2").arg(portLabel(), QLatin1StringView(action)));
}

} // namespace corvanet
