#include "platform/DeviceSerialPort.h"
#include "platform/SerialDeviceCheck.h"

#include "platform/ComPortMap.h"
#include "platform/CommHandleRegistry.h"
#include "platform/Logging.h"
#include "corvanet/PlatformError.h"

#include <QPointer>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <utility>

namespace corvanet {

namespace {

[[noreturn]] void refuse(const QString& message)
{
    throw PlatformError(message.toStdString());
}

struct LineBit {
    QSerialPort::PinoutSignal signal;
    SerialPort::ModemBits bit;
    SerialPort::CommEventCode event;
};

// One row per watched modem line, in the order their change events are raised.
constexpr LineBit kModemLines[] = {
    {QSerialPort::ClearToSendSignal, SerialPort::MsCTS, SerialPort::EvCTS},
    {QSerialPort::DataSetReadySignal, SerialPort::MsDSR, SerialPort::EvDSR},
    {QSerialPort::DataCarrierDetectSignal, SerialPort::MsCD, SerialPort::EvCD},
    {QSerialPort::RingIndicatorSignal, SerialPort::MsRing, SerialPort::EvRing},
};

// Unix98 pseudo-terminal slaves (/dev/pts/N) have majors 136 to 143.
bool isPseudoTerminal(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    return major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
}

} // namespace

DeviceSerialPort::DeviceSerialPort(QObject* parent) : SerialPortBase(parent)
{
    m_modemPoll.setInterval(kModemPollMs);
    connect(&m_modemPoll, &QTimer::timeout, this, &DeviceSerialPort::onModemPoll);
    connect(&m_serial, &QSerialPort::readyRead, this, &DeviceSerialPort::onReadyRead);
    connect(&m_serial, &QSerialPort::errorOccurred, this, &DeviceSerialPort::onError);
    connect(&m_transmit, &TtyWriteQueue::drained, this, [this] {
        countHold();
        emit outputTaken();
    });
    connect(&m_transmit, &TtyWriteQueue::failed, this, [this](const QString& reason) {
        countHold();
        if (portOpen())
            loseDevice(reason);
    });
}

DeviceSerialPort::~DeviceSerialPort()
{
    setPortOpen(false);
}

void DeviceSerialPort::checkSupported(const SerialSettings& settings) const
{
    if (!SerialSettings::toQtDataBits(settings.dataBits())) // 4, which neither QSerialPort nor termios has
        refuse(QStringLiteral("%1 data bits are not supported by serial devices on this system")
                   .arg(settings.dataBits()));
    if (settings.stopBits() == SerialSettings::StopBits::OneAndHalf) {
        // termios has no 1.5 stop bits; its two-stop-bit setting is what 16550-class UARTs send
        // as 1.5 stop bits on 5-bit words, so that is what a "1.5" setting runs as.
        static bool told = false;
        if (!std::exchange(told, true))
            qCInfo(lcPlatform).noquote()
                << QStringLiteral("%1 stop bits run as the two-stop-bit setting of the device (%1 stop bits on 5-bit words)")
                       .arg(SerialSettings::stopBitsText(settings.stopBits()));
    }
}

bool DeviceSerialPort::couldOpen() const
{
    const QString path = ComPortMap::devicePath(commPort());
    return !path.isEmpty() && SerialDeviceLooksFree(path);
}

void DeviceSerialPort::openDevice()
{
    const QString path = ComPortMap::devicePath(commPort());
    if (path.isEmpty())
        refuse(QStringLiteral("%1: COM%2 is not served here (only the mapped COM numbers are)")
                   .arg(portLabel())
                   .arg(commPort()));
    const QString where = QStringLiteral("%1 (%2)").arg(portLabel(), path);
    m_serial.setPortName(path);
    m_isPseudoTerminal = false;
    if (!m_serial.open(QIODevice::ReadWrite)) {
        const QSerialPort::SerialPortError error = m_serial.error();
        const QString reason = m_serial.errorString();
        m_serial.clearError();
        switch (error) {
        case QSerialPort::DeviceNotFoundError:
            refuse(QStringLiteral("%1 does not exist").arg(where));
        case QSerialPort::PermissionError:
            refuse(QStringLiteral("%1 is busy or not accessible: %2").arg(where, reason));
        default:
            refuse(QStringLiteral("%1 cannot be opened: %2").arg(where, reason));
        }
    }
    m_isPseudoTerminal = isPseudoTerminal(int(m_serial.handle()));
    m_transmit.attach(int(m_serial.handle()));
    try {
        applyLineSettings(serialSettings(), serialSettings());
        applyHandshaking(handshaking());
    } catch (const PlatformError&) {
        m_transmit.detach();
        m_serial.close();
        m_serial.clearError();
        throw;
    }
    applyInBufferSize(inBufferSize());
    // A tty without modem control (a pty) cannot drive the lines; that must not fail the open.
    driveLine("DTR", dtrEnable(), &QSerialPort::setDataTerminalReady, false);
    driveLine("RTS", rtsEnable(), &QSerialPort::setRequestToSend, false);

    if (const std::optional<qint32> lines = pollModemLines()) {
        m_lastModemStatus = *lines;
        m_modemPoll.start();
    } else {
        m_lastModemStatus = 0;
        qCDebug(lcPlatform) << where << "reports no modem lines; line changes are not watched";
    }
    qCDebug(lcPlatform) << where << "open at" << settings();
}

void DeviceSerialPort::closeDevice()
{
    m_modemPoll.stop();
    m_transmit.writeWhatFits(); // hands what is still queued to the driver, without waiting
    // What the device could not take even then waits for a device that is slow or stopped:
    // closing discards it, as closing a local port does, instead of holding up the close (a
    // tty's close waits for its output to drain) and the client that comes next.
    if (const qint64 waiting = m_transmit.pending(); waiting > 0) {
        m_serial.clear(QSerialPort::Output);
        qCInfo(lcPlatform).noquote() << portLabel() << "closed with" << waiting
                                     << "bytes its device had not taken: discarded";
    }
    m_transmit.detach();
    m_serial.close();
    m_serial.clearError();
    countHold();
    qCDebug(lcPlatform) << portLabel() << "closed";
}

void DeviceSerialPort::applySettings(const SerialSettings& settings)
{
    applyLineSettings(settings, serialSettings());
}

void DeviceSerialPort::applyLineSettings(const SerialSettings& wanted, const SerialSettings& previous)
{
    auto check = [&](bool ok, const QString& what) {
        if (ok)
            return;
        const QString reason = m_serial.errorString();
        m_serial.clearError();
        // Put back what the device ran before; best effort, the refusal is what counts.
        m_serial.setBaudRate(previous.speed());
        m_serial.setDataBits(*SerialSettings::toQtDataBits(previous.dataBits()));
        m_serial.setParity(SerialSettings::toQt(previous.parity()));
        m_serial.setStopBits(SerialSettings::toQt(previous.stopBits()));
        m_serial.clearError();
        refuse(QStringLiteral("%1 refuses %2: %3").arg(portLabel(), what, reason));
    };
    // Both passed checkSupported(), so QSerialPort has a value for their data bits.
    check(m_serial.setBaudRate(wanted.speed()), QStringLiteral("the speed %1").arg(wanted.speed()));
    check(m_serial.setDataBits(*SerialSettings::toQtDataBits(wanted.dataBits())) || framingIgnored(),
          QStringLiteral("%1 data bits").arg(wanted.dataBits()));
    check(m_serial.setParity(SerialSettings::toQt(wanted.parity())) || framingIgnored(),
          QStringLiteral("the parity of %1").arg(wanted.toString()));
    check(m_serial.setStopBits(SerialSettings::toQt(wanted.stopBits())),
          QStringLiteral("the stop bits of %1").arg(wanted.toString()));
}

bool DeviceSerialPort::framingIgnored()
{
    if (!m_isPseudoTerminal)
        return false;
    m_serial.clearError();
    qCDebug(lcPlatform) << portLabel() << "is a pseudo-terminal: it carries 8-bit bytes, framing"
                        << "(data bits, parity) does not apply";
    return true;
}

void DeviceSerialPort::applyHandshaking(int mode)
{
    const QString error = setFlowControl(mode);
    if (error.isEmpty()) {
        // Leaving RTS/CTS hands the RTS line back to RTSEnable.
        if (mode < 2)
            driveLine("RTS", rtsEnable(), &QSerialPort::setRequestToSend, false);
        return;
    }
    if (portOpen()) // at open there is nothing to go back to: the device is closed again
        setFlowControl(handshaking());
    refuse(QStringLiteral("%1 refuses handshaking %2: %3").arg(portLabel()).arg(mode).arg(error));
}

QString DeviceSerialPort::setFlowControl(int mode)
{
    // setHandshaking() lets only 0 to 3 through.
    const SerialSettings::Flow flow = SerialSettings::flowOfHandshaking(mode).value_or(SerialSettings::Flow::None);
    const QSerialPort::FlowControl qtFlow = SerialSettings::toQt(flow);
    if (!m_serial.setFlowControl(qtFlow)) {
        const QString reason = m_serial.errorString();
        m_serial.clearError();
        return reason;
    }
    if (SerialSettings::fromQt(qtFlow) == flow) // QSerialPort's value holds all of it
        return {};
    // QSerialPort knows one kind of flow control at a time; RTS/CTS together with XON/XOFF
    // takes the software half straight from termios. Later QSerialPort changes of speed or
    // framing read the flags back from the device, so they stay.
    struct termios tio {};
    const int fd = int(m_serial.handle());
    if (::tcgetattr(fd, &tio) == 0) {
        SerialSettings::flowToTermios(flow, tio);
        if (::tcsetattr(fd, TCSANOW, &tio) == 0)
            return {};
    }
    return QString::fromLocal8Bit(std::strerror(errno));
}

void DeviceSerialPort::applyInBufferSize(int bytes)
{
    m_serial.setReadBufferSize(qBound(kMinReadBuffer, bytes, kMaxReadBuffer));
}

void DeviceSerialPort::applyDtr(bool on)
{
    driveLine("DTR", on, &QSerialPort::setDataTerminalReady, true);
}

void DeviceSerialPort::applyRts(bool on)
{
    driveLine("RTS", on, &QSerialPort::setRequestToSend, true);
}

void DeviceSerialPort::driveLine(const char* name, bool on, bool (QSerialPort::*setter)(bool),
                                 bool throwOnFailure)
{
    if (setter == &QSerialPort::setRequestToSend && m_serial.flowControl() == QSerialPort::HardwareControl) {
        qCDebug(lcPlatform) << portLabel() << "RTS is driven by RTS/CTS handshaking; kept as" << on;
        return;
    }
    if ((m_serial.*setter)(on))
        return;
    const QSerialPort::SerialPortError error = m_serial.error();
    const QString reason = m_serial.errorString();
    m_serial.clearError();
    if (error == QSerialPort::UnsupportedOperationError || !throwOnFailure) {
        qCDebug(lcPlatform) << portLabel() << "cannot drive" << name << "(" << reason << "); kept as" << on;
        return;
    }
    refuse(QStringLiteral("%1 cannot set %2: %3").arg(portLabel(), QLatin1StringView(name), reason));
}

void DeviceSerialPort::setBreak(bool on)
{
    if (!portOpen())
        refuse(QStringLiteral("%1 is closed: cannot set the break state").arg(portLabel()));
    if (m_serial.setBreakEnabled(on))
        return;
    const QString reason = m_serial.errorString();
    m_serial.clearError();
    refuse(QStringLiteral("%1 cannot %2 a break: %3").arg(portLabel(), on ? QStringLiteral("start") : QStringLiteral("end"), reason));
}

bool DeviceSerialPort::breakOn() const
{
    return portOpen() && m_serial.isBreakEnabled();
}

void DeviceSerialPort::purge(bool received, bool transmit)
{
    if (!portOpen())
        refuse(QStringLiteral("%1 is closed: cannot purge").arg(portLabel()));
    const QSerialPort::Directions directions = (received ? QSerialPort::Input : QSerialPort::Directions())
                                               | (transmit ? QSerialPort::Output : QSerialPort::Directions());
    const bool cleared = directions == QSerialPort::Directions() || m_serial.clear(directions);
    if (transmit)
        m_transmit.clear();
    countHold();
    if (!cleared) {
        const QString reason = m_serial.errorString();
        m_serial.clearError();
        refuse(QStringLiteral("%1 cannot purge: %2").arg(portLabel(), reason));
    }
}

void DeviceSerialPort::writeBytes(const QByteArray& data)
{
    const bool written = m_transmit.write(data);
    countHold();
    if (written)
        return;
    // The device is gone. The caller hears of this transmit now; the port itself closes from
    // the event loop, where the read side meets the same hang-up (onError), and tells then.
    const QString reason = m_transmit.errorText();
    refuse(QStringLiteral("%1 cannot transmit: %2").arg(portLabel(), reason));
}

void DeviceSerialPort::countHold()
{
    const qint64 now = m_transmit.pending();
    CommHandleRegistry::addToOutBufferTotal(now - m_holdCounted);
    m_holdCounted = now;
}

qint64 DeviceSerialPort::bytesWaiting() const
{
    return m_serial.bytesAvailable();
}

qint64 DeviceSerialPort::bytesToTransmit() const
{
    return m_transmit.pending();
}

QByteArray DeviceSerialPort::readBytes(int maxBytes)
{
    // QSerialPort reads the device into its buffer as bytes come: what input() returns is what
    // the buffer holds, taken in one read of that size.
    const qint64 waiting = m_serial.bytesAvailable();
    return m_serial.read(maxBytes == 0 ? waiting : qMin<qint64>(maxBytes, waiting));
}

qint32 DeviceSerialPort::readModemStatus() const
{
    // A device without modem status (a pty) reports every line off.
    return pollModemLines().value_or(0);
}

std::optional<qint32> DeviceSerialPort::pollModemLines() const
{
    m_serial.clearError();
    const QSerialPort::PinoutSignals lines = m_serial.pinoutSignals();
    if (m_serial.error() != QSerialPort::NoError) {
        m_serial.clearError();
        return std::nullopt;
    }
    qint32 status = 0;
    for (const LineBit& line : kModemLines) {
        if (lines.testFlag(line.signal))
            status |= line.bit;
    }
    return status;
}

void DeviceSerialPort::onModemPoll()
{
    const std::optional<qint32> now = pollModemLines();
    if (!now) {
        m_modemPoll.stop();
        qCDebug(lcPlatform) << portLabel() << "stopped reporting modem lines; no longer watched";
        return;
    }
    const qint32 changed = *now ^ m_lastModemStatus;
    m_lastModemStatus = *now;
    const QPointer<DeviceSerialPort> alive(this);
    for (const LineBit& line : kModemLines) {
        if (!(changed & line.bit))
            continue;
        raiseComm(line.event);
        // The handler may have closed the port (or destroyed it).
        if (!alive || !portOpen())
            return;
    }
}

void DeviceSerialPort::onReadyRead()
{
    if (portOpen())
        raiseComm(EvReceive);
}

bool DeviceSerialPort::deviceHungUp() const
{
    struct pollfd fd {};
    fd.fd = int(m_serial.handle());
    fd.events = POLLIN;
    return ::poll(&fd, 1, 0) == 1 && (fd.revents & (POLLHUP | POLLERR | POLLNVAL));
}

void DeviceSerialPort::onError(QSerialPort::SerialPortError error)
{
    if (!portOpen())
        return;
    // A vanished device shows as a resource error, or (a hung-up tty, e.g. a pty whose master
    // closed) as reads that keep failing; left open, the latter would spin on the read notifier.
    if (error != QSerialPort::ResourceError && !(error == QSerialPort::ReadError && deviceHungUp()))
        return;
    loseDevice(error == QSerialPort::ResourceError ? m_serial.errorString() : QStringLiteral("hang-up"));
}

void DeviceSerialPort::loseDevice(const QString& reason)
{
    // Release the device so that a new open can find it again.
    qCWarning(lcPlatform).noquote() << portLabel() << "lost its device (" + reason + ") - port closed";
    m_modemPoll.stop();
    m_transmit.detach();
    m_serial.close();
    m_serial.clearError();
    countHold();
    markClosed(reason);
    emit deviceLost(reason);
}

} // namespace corvanet
