/*
 * Converts serial line settings between the control's text, handshaking numbers, termios
 * attributes and QSerialPort enums. Small lookup tables in the anonymous namespace drive both
 * directions of each conversion. Because the refusal messages are built from the same tables, the
 * words they offer always match what parse() accepts. parse() checks the fields in order (speed,
 * parity, data, stop) and stops at the first bad one. toTermios() works on a copy of the
 * attributes, so a refusal leaves the caller's attributes untouched.
 */
#include "platform/SerialSettings.h"

#include <QStringList>

#include <iterator>
#include <limits>
#include <termios.h>

namespace corvanet {

namespace {

// The text's parity letters, in the order the refusal names them.
struct ParityLetter {
    QChar letter;
    SerialSettings::Parity parity;
};

// parse() matches the upper-cased letter against this table, toString() looks it up in reverse,
// and parityLetters() lists it. Reordering the entries reorders the refusal text.
constexpr ParityLetter kParityLetters[] = {
    {u'N', SerialSettings::Parity::None}, {u'E', SerialSettings::Parity::Even},
    {u'O', SerialSettings::Parity::Odd},  {u'M', SerialSettings::Parity::Mark},
    {u'S', SerialSettings::Parity::Space},
};

// The text's stop-bit fields, in the order the refusal names them.
struct StopBitsWord {
    const char16_t* text;
    SerialSettings::StopBits stopBits;
};

// parse() compares the trimmed field exactly against these strings, so "1.0", "2.0" or "1,5" are
// refused.
constexpr StopBitsWord kStopBitsWords[] = {
    {u"1", SerialSettings::StopBits::One},
    {u"1.5", SerialSettings::StopBits::OneAndHalf},
    {u"2", SerialSettings::StopBits::Two},
};

// The handshaking numbers, 0 to 3 by position.
constexpr SerialSettings::Flow kHandshakings[] = {
    SerialSettings::Flow::None,
    SerialSettings::Flow::XonXoff,
    SerialSettings::Flow::RtsCts,
    SerialSettings::Flow::RtsCtsAndXonXoff,
};

// Pairs a termios Bnnn speed code with its bit rate. The table serves fromTermios() in one
// direction and toTermios() in the other.
struct SpeedCode {
    speed_t code;
    qint32 bitsPerSecond;
};

// Only speeds listed here can reach termios. For example, 14400 parses as settings text, but
// toTermios() returns false for it. B0 is absent, so fromTermios() keeps the fallback speed for
// it.
constexpr SpeedCode kSpeedCodes[] = {
    {B50, 50},         {B75, 75},         {B110, 110},       {B134, 134},       {B150, 150},
    {B200, 200},       {B300, 300},       {B600, 600},       {B1200, 1200},     {B1800, 1800},
    {B2400, 2400},     {B4800, 4800},     {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
    {B57600, 57600},   {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B500000, 500000},
    {B576000, 576000}, {B921600, 921600}, {B1000000, 1000000}, {B1152000, 1152000},
    {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000},
    {B3500000, 3500000}, {B4000000, 4000000},
};

struct DataBitsCode {
    tcflag_t size;
    int dataBits;
};

// There is no entry for 4 data bits, although parse() accepts 4. toTermios() therefore refuses
// settings with 4 data bits.
constexpr DataBitsCode kDataBitsCodes[] = {{CS5, 5}, {CS6, 6}, {CS7, 7}, {CS8, 8}};

// Always returns false. The message is stored only when the caller asked for one.
bool fail(QString* error, const QString& message)
{
    if (error)
        *error = message;
    return false;
}

// Accepts only the ASCII digits 0 to 9, with at least one present. This refuses "+9600", "-1", "9
// 600" and "0x10" before any number conversion runs. Leading zeros pass, so "08" is accepted.
bool isDecimal(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

// "N, E, O, M, S" and "1, 1.5 or 2": the words a refusal offers.
QString listOfWords(const QStringList& words, const QString& lastJoint)
{
    // Joins every word but the last with ", ", then adds lastJoint and the last word. For example,
    // {"1","1.5","2"} with " or " gives "1, 1.5 or 2". Needs at least one word, which both tables
    // provide.
    return words.mid(0, words.size() - 1).join(QStringLiteral(", ")) + lastJoint + words.last();
}

QString parityLetters()
{
    QStringList letters;
    for (const ParityLetter& entry : kParityLetters)
        letters << QString(entry.letter);
    return listOfWords(letters, QStringLiteral(", "));
}

QString stopBitsWords()
{
    QStringList words;
    for (const StopBitsWord& entry : kStopBitsWords)
        words << QString::fromUtf16(entry.text);
    return listOfWords(words, QStringLiteral(" or "));
}

} // namespace

std::optional<SerialSettings> SerialSettings::parse(const QString& text, QString* error)
{
    // Empty fields are kept by the split, so "9600,N,8" (three fields) and "9600,N,8,1," (five
    // fields) are both refused here.
    const QStringList fields = text.split(u',');
    if (fields.size() != 4) {
        fail(error, QStringLiteral("settings \"%1\" must have four fields: speed,parity,data,stop")
                        .arg(text));
        return std::nullopt;
    }
    const QString speedText = fields[0].trimmed();
    const QString parityText = fields[1].trimmed();
    const QString dataText = fields[2].trimmed();
    const QString stopText = fields[3].trimmed();

    SerialSettings result;

    // Digits only: no sign, no blanks inside, no hexadecimal.
    bool ok = isDecimal(speedText);
    // The digits convert as a 64-bit number first, so a value above the 32-bit limit can still be
    // seen and refused. For example, "3000000000" fails the range check below. A digit string too
    // long even for 64 bits leaves ok false. "0" is refused by speed <= 0.
    const qint64 speed = ok ? speedText.toLongLong(&ok) : 0;
    if (!ok || speed <= 0 || speed > std::numeric_limits<qint32>::max()) {
        fail(error, QStringLiteral("speed \"%1\" is not a positive whole number of bits per second")
                        .arg(speedText));
        return std::nullopt;
    }
    result.m_speed = qint32(speed);

    const ParityLetter* parity = nullptr;
    // Only a one-character field can match, so "NO" or "" is refused. The input is upper-cased
    // before comparing, so "e" reads as Even.
    if (parityText.size() == 1) {
        for (const ParityLetter& entry : kParityLetters) {
            if (entry.letter == parityText[0].toUpper())
                parity = &entry;
        }
    }
    if (!parity) {
        fail(error, QStringLiteral("parity \"%1\" is not one of %2").arg(parityText, parityLetters()));
        return std::nullopt;
    }
    result.m_parity = parity->parity;

    // Leading zeros pass here, so "08" reads as 8 data bits.
    const int dataBits = isDecimal(dataText) ? dataText.toInt() : 0; // 0 also when too long
    if (dataBits < 4 || dataBits > 8) {
        fail(error, QStringLiteral("data bits \"%1\" must be 4 to 8").arg(dataText));
        return std::nullopt;
    }
    result.m_dataBits = dataBits;

    const StopBitsWord* stopBits = nullptr;
    for (const StopBitsWord& entry : kStopBitsWords) {
        if (stopText == QStringView(entry.text))
            stopBits = &entry;
    }
    if (!stopBits) {
        fail(error, QStringLiteral("stop bits \"%1\" must be %2").arg(stopText, stopBitsWords()));
        return std::nullopt;
    }
    result.m_stopBits = stopBits->stopBits;
    // m_flow keeps its default of None, because the text has no field for flow control.
    return result;
}

QString SerialSettings::toString() const
{
    // N remains only if m_parity matches no table entry.
    QChar letter = u'N';
    for (const ParityLetter& entry : kParityLetters) {
        if (entry.parity == m_parity)
            letter = entry.letter;
    }
    // For example, 115200 bit/s, Even parity, 7 data bits and OneAndHalf stop bits give
    // "115200,E,7,1.5". Data bits are written as stored, including 4.
    return QStringLiteral("%1,%2,%3,%4").arg(m_speed).arg(letter).arg(m_dataBits).arg(stopBitsText(m_stopBits));
}

QString SerialSettings::stopBitsText(StopBits stopBits)
{
    for (const StopBitsWord& entry : kStopBitsWords) {
        if (entry.stopBits == stopBits)
            return QString::fromUtf16(entry.text);
    }
    // Returns an empty string for a value that is not in the table.
    return {};
}

std::optional<SerialSettings::Flow> SerialSettings::flowOfHandshaking(int handshaking)
{
    // Bounded by the table size, so only 0 to 3 map. For example, -1 or 4 gives nothing.
    if (handshaking < 0 || handshaking >= int(std::size(kHandshakings)))
        return std::nullopt;
    return kHandshakings[handshaking];
}

int SerialSettings::handshakingOf(Flow flow)
{
    for (int number = 0; number < int(std::size(kHandshakings)); ++number) {
        if (kHandshakings[number] == flow)
            return number;
    }
    // A flow value missing from the table reads as handshaking 0.
    return 0;
}

// --- termios ---

SerialSettings SerialSettings::fromTermios(const termios& attributes, qint32 speedWithoutCode)
{
    SerialSettings result;
    result.m_speed = speedWithoutCode;
    // Only the output speed is read; the input speed code is ignored.
    const speed_t code = cfgetospeed(&attributes);
    // If no entry matches, m_speed keeps speedWithoutCode. This is the case for B0 or for a code
    // missing from the table.
    for (const SpeedCode& entry : kSpeedCodes) {
        if (entry.code == code)
            result.m_speed = entry.bitsPerSecond;
    }

    const tcflag_t cflag = attributes.c_cflag;
    // If the CSIZE bits match none of CS5 to CS8, the default of 8 data bits stays.
    for (const DataBitsCode& entry : kDataBitsCodes) {
        if ((cflag & CSIZE) == entry.size)
            result.m_dataBits = entry.dataBits;
    }

    // CMSPAR marks sticky parity: with PARODD it reads as Mark, without it as Space. toTermios()
    // writes the same combinations.
    if (!(cflag & PARENB))
        result.m_parity = Parity::None;
    else if (cflag & CMSPAR)
        result.m_parity = (cflag & PARODD) ? Parity::Mark : Parity::Space;
    else
        result.m_parity = (cflag & PARODD) ? Parity::Odd : Parity::Even;

    // CSTOPB always reads back as Two, so a stored OneAndHalf does not survive a round trip
    // through termios.
    result.m_stopBits = (cflag & CSTOPB) ? StopBits::Two : StopBits::One;

    // Either IXON or IXOFF alone counts as software flow control.
    const bool software = (attributes.c_iflag & (IXON | IXOFF)) != 0;
    const bool hardware = (cflag & CRTSCTS) != 0;
    result.m_flow = hardware ? (software ? Flow::RtsCtsAndXonXoff : Flow::RtsCts)
                             : (software ? Flow::XonXoff : Flow::None);
    return result;
}

bool SerialSettings::toTermios(termios& attributes) const
{
    // Both lookups run before anything is written. An unknown speed or data-bit count therefore
    // returns false with the attributes unchanged.
    const SpeedCode* speed = nullptr;
    for (const SpeedCode& entry : kSpeedCodes) {
        if (entry.bitsPerSecond == m_speed)
            speed = &entry;
    }
    const DataBitsCode* size = nullptr;
    for (const DataBitsCode& entry : kDataBitsCodes) {
        if (entry.dataBits == m_dataBits)
            size = &entry;
    }
    if (!speed || !size)
        return false;

    // Changes go into a copy. If cfsetospeed or cfsetispeed fails, the early return leaves the
    // caller's attributes as they were.
    termios result = attributes;
    if (::cfsetospeed(&result, speed->code) != 0 || ::cfsetispeed(&result, speed->code) != 0)
        return false;
    // CSIZE is cleared first so that the old size bits cannot combine with the new ones.
    result.c_cflag = (result.c_cflag & ~CSIZE) | size->size;

    // All three parity bits are cleared before the switch. Without this, going from Mark to Even
    // would leave CMSPAR set and the line would run Space parity.
    result.c_cflag &= ~tcflag_t(PARENB | PARODD | CMSPAR);
    switch (m_parity) {
    case Parity::None:
        break;
    case Parity::Even:
        result.c_cflag |= PARENB;
        break;
    case Parity::Odd:
        result.c_cflag |= PARENB | PARODD;
        break;
    case Parity::Mark:
        result.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    case Parity::Space:
        result.c_cflag |= PARENB | CMSPAR;
        break;
    }

    if (m_stopBits == StopBits::One)
        result.c_cflag &= ~tcflag_t(CSTOPB);
    else
        result.c_cflag |= CSTOPB; // 2, and 1.5 as the two-stop-bit setting

    // Flow is written into the copy too, and the copy replaces the caller's attributes only at
    // this point.
    flowToTermios(m_flow, result);
    attributes = result;
    return true;
}

void SerialSettings::flowToTermios(Flow flow, termios& attributes)
{
    // RtsCtsAndXonXoff sets both the CRTSCTS flag and the IXON/IXOFF flags. Every other value
    // clears the halves it does not name.
    const bool hardware = flow == Flow::RtsCts || flow == Flow::RtsCtsAndXonXoff;
    const bool software = flow == Flow::XonXoff || flow == Flow::RtsCtsAndXonXoff;
    if (hardware)
        attributes.c_cflag |= CRTSCTS;
    else
        attributes.c_cflag &= ~tcflag_t(CRTSCTS);
    if (software)
        attributes.c_iflag |= IXON | IXOFF;
    else
        attributes.c_iflag &= ~tcflag_t(IXON | IXOFF);
}

// --- QSerialPort ---

std::optional<QSerialPort::DataBits> SerialSettings::toQtDataBits(int dataBits)
{
    // 4 data bits, or any other unlisted count, yields nothing, because QSerialPort has no value
    // for them.
    switch (dataBits) {
    case 5: return QSerialPort::Data5;
    case 6: return QSerialPort::Data6;
    case 7: return QSerialPort::Data7;
    case 8: return QSerialPort::Data8;
    default: return std::nullopt;
    }
}

int SerialSettings::fromQt(QSerialPort::DataBits dataBits)
{
    // Relies on QSerialPort's DataBits values equalling their bit counts, for example Data7 is 7.
    return int(dataBits);
}

QSerialPort::Parity SerialSettings::toQt(Parity parity)
{
    switch (parity) {
    case Parity::None: return QSerialPort::NoParity;
    case Parity::Even: return QSerialPort::EvenParity;
    case Parity::Odd: return QSerialPort::OddParity;
    case Parity::Mark: return QSerialPort::MarkParity;
    case Parity::Space: return QSerialPort::SpaceParity;
    }
    // Reached only for a value outside the enum; it falls back to no parity.
    return QSerialPort::NoParity;
}

SerialSettings::Parity SerialSettings::fromQt(QSerialPort::Parity parity)
{
    switch (parity) {
    case QSerialPort::NoParity: return Parity::None;
    case QSerialPort::EvenParity: return Parity::Even;
    case QSerialPort::OddParity: return Parity::Odd;
    case QSerialPort::MarkParity: return Parity::Mark;
    case QSerialPort::SpaceParity: return Parity::Space;
    }
    return Parity::None;
}

QSerialPort::StopBits SerialSettings::toQt(StopBits stopBits)
{
    // Every value other than One becomes TwoStop, which covers both Two and OneAndHalf.
    return stopBits == StopBits::One ? QSerialPort::OneStop : QSerialPort::TwoStop; // 1.5 as two
}

SerialSettings::StopBits SerialSettings::fromQt(QSerialPort::StopBits stopBits)
{
    switch (stopBits) {
    case QSerialPort::OneStop: return StopBits::One;
    case QSerialPort::OneAndHalfStop: return StopBits::OneAndHalf;
    case QSerialPort::TwoStop: return StopBits::Two;
    }
    return StopBits::One;
}

QSerialPort::FlowControl SerialSettings::toQt(Flow flow)
{
    switch (flow) {
    case Flow::None: return QSerialPort::NoFlowControl;
    case Flow::XonXoff: return QSerialPort::SoftwareControl;
    case Flow::RtsCts: return QSerialPort::HardwareControl;
    case Flow::RtsCtsAndXonXoff: return QSerialPort::HardwareControl; // XON/XOFF through termios
    }
    return QSerialPort::NoFlowControl;
}

SerialSettings::Flow SerialSettings::fromQt(QSerialPort::FlowControl flow)
{
    switch (flow) {
    case QSerialPort::NoFlowControl: return Flow::None;
    case QSerialPort::SoftwareControl: return Flow::XonXoff;
    // HardwareControl always reads back as RtsCts. RtsCtsAndXonXoff therefore loses its XON/XOFF
    // half when converted through QSerialPort and back.
    case QSerialPort::HardwareControl: return Flow::RtsCts;
    }
    return Flow::None;
}

} // namespace corvanet
