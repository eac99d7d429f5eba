// One line value (SerialSettings) in every outside form it has: the control's settings text and
// handshaking number, termios, COM-PORT-OPTION values and QSerialPort's enums. Each row is a
// value that differs from a new port's "9600,N,8,1" without flow control in one setting, so that
// every parity, data size, stop size and flow, and a set of speeds, is converted to each form,
// compared with that form's own words, and read back.

#include "platform/SerialSettings.h"
#include "rfc2217/ComPortLine.h"

#include "support/RowName.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <termios.h>

namespace {

using testsupport::PrintTo; // gtest prints table rows by name

using corvanet::SerialSettings;
using P = SerialSettings::Parity;
using S = SerialSettings::StopBits;
using F = SerialSettings::Flow;

// The settings a form cannot hold, as they read back from it; unset ones read back as they went.
struct Back {
    std::optional<int> dataBits = std::nullopt;
    std::optional<S> stopBits = std::nullopt;
    std::optional<F> flow = std::nullopt;
};

struct FormsCase {
    const char* name;
    // The value.
    qint32 speed = 9600;
    P parity = P::None;
    int dataBits = 8;
    S stopBits = S::One;
    F flow = F::None;
    // The control's words.
    const char* text = "9600,N,8,1";
    int handshaking = 0;
    // termios: the speed code (none when termios has no word for the value), the flags among
    // CSIZE, PARENB, PARODD, CMSPAR, CSTOPB and CRTSCTS, and those among IXON and IXOFF.
    std::optional<speed_t> termiosSpeed = B9600;
    tcflag_t cflag = CS8;
    tcflag_t iflag = 0;
    Back termiosBack = {};
    // COM-PORT-OPTION: SET-BAUDRATE's four bytes, SET-DATASIZE, SET-PARITY, SET-STOPSIZE, and
    // SET-CONTROL's outbound and inbound flow values. A server starts from a new port's value.
    std::array<int, 4> baudRate = {0x00, 0x00, 0x25, 0x80};
    int dataSize = 8;
    int comParity = 1;
    int stopSize = 1;
    int outboundFlow = 1;
    int inboundFlow = 14;
    Back comPortBack = {};
    // QSerialPort (no data-bit value below 5).
    std::optional<QSerialPort::DataBits> qtDataBits = QSerialPort::Data8;
    QSerialPort::Parity qtParity = QSerialPort::NoParity;
    QSerialPort::StopBits qtStopBits = QSerialPort::OneStop;
    QSerialPort::FlowControl qtFlow = QSerialPort::NoFlowControl;
    Back qtBack = {};
};

const FormsCase kFormsCases[] = {
    // Every parity.
    {.name = "ParityNone"},
    {.name = "ParityEven", .parity = P::Even, .text = "9600,E,8,1", .cflag = CS8 | PARENB, .comParity = 3,
     .qtParity = QSerialPort::EvenParity},
    {.name = "ParityOdd", .parity = P::Odd, .text = "9600,O,8,1", .cflag = CS8 | PARENB | PARODD, .comParity = 2,
     .qtParity = QSerialPort::OddParity},
    {.name = "ParityMark", .parity = P::Mark, .text = "9600,M,8,1", .cflag = CS8 | PARENB | CMSPAR | PARODD,
     .comParity = 4, .qtParity = QSerialPort::MarkParity},
    {.name = "ParitySpace", .parity = P::Space, .text = "9600,S,8,1", .cflag = CS8 | PARENB | CMSPAR, .comParity = 5,
     .qtParity = QSerialPort::SpaceParity},
    // Every data size. 4 data bits are text only: termios has no CS4, SET-DATASIZE takes 5 to 8
    // (a server keeps the size it had) and QSerialPort starts at 5.
    {.name = "DataBits4", .dataBits = 4, .text = "9600,N,4,1", .termiosSpeed = std::nullopt, .dataSize = 4,
     .comPortBack = {.dataBits = 8}, .qtDataBits = std::nullopt, .qtBack = {.dataBits = 8}},
    {.name = "DataBits5", .dataBits = 5, .text = "9600,N,5,1", .cflag = CS5, .dataSize = 5,
     .qtDataBits = QSerialPort::Data5},
    {.name = "DataBits6", .dataBits = 6, .text = "9600,N,6,1", .cflag = CS6, .dataSize = 6,
     .qtDataBits = QSerialPort::Data6},
    {.name = "DataBits7", .dataBits = 7, .text = "9600,N,7,1", .cflag = CS7, .dataSize = 7,
     .qtDataBits = QSerialPort::Data7},
    {.name = "DataBits8"},
    // Every stop size. 1.5 goes to termios and QSerialPort as their two-stop-bit setting, which
    // reads back as 2.
    {.name = "StopOne"},
    {.name = "StopOneAndHalf", .stopBits = S::OneAndHalf, .text = "9600,N,8,1.5", .cflag = CS8 | CSTOPB,
     .termiosBack = {.stopBits = S::Two}, .stopSize = 3, .qtStopBits = QSerialPort::TwoStop,
     .qtBack = {.stopBits = S::Two}},
    {.name = "StopTwo", .stopBits = S::Two, .text = "9600,N,8,2", .cflag = CS8 | CSTOPB, .stopSize = 2,
     .qtStopBits = QSerialPort::TwoStop},
    // Every flow. RTS/CTS with XON/XOFF has no COM-PORT-OPTION or QSerialPort value of its own:
    // it goes as RTS/CTS.
    {.name = "FlowNone"},
    {.name = "FlowXonXoff", .flow = F::XonXoff, .handshaking = 1, .iflag = IXON | IXOFF, .outboundFlow = 2,
     .inboundFlow = 15, .qtFlow = QSerialPort::SoftwareControl},
    {.name = "FlowRtsCts", .flow = F::RtsCts, .handshaking = 2, .cflag = CS8 | CRTSCTS, .outboundFlow = 3,
     .inboundFlow = 16, .qtFlow = QSerialPort::HardwareControl},
    {.name = "FlowRtsCtsAndXonXoff", .flow = F::RtsCtsAndXonXoff, .handshaking = 3, .cflag = CS8 | CRTSCTS,
     .iflag = IXON | IXOFF, .outboundFlow = 3, .inboundFlow = 16, .comPortBack = {.flow = F::RtsCts},
     .qtFlow = QSerialPort::HardwareControl, .qtBack = {.flow = F::RtsCts}},
    // Speeds, from the slowest termios code to the largest the text takes. 14400 and the largest
    // have no termios code.
    {.name = "Speed50", .speed = 50, .text = "50,N,8,1", .termiosSpeed = B50, .baudRate = {0, 0, 0, 50}},
    {.name = "Speed300", .speed = 300, .text = "300,N,8,1", .termiosSpeed = B300, .baudRate = {0, 0, 0x01, 0x2C}},
    {.name = "Speed14400", .speed = 14400, .text = "14400,N,8,1", .termiosSpeed = std::nullopt,
     .baudRate = {0, 0, 0x38, 0x40}},
    {.name = "Speed19200", .speed = 19200, .text = "19200,N,8,1", .termiosSpeed = B19200,
     .baudRate = {0, 0, 0x4B, 0x00}},
    {.name = "Speed115200", .speed = 115200, .text = "115200,N,8,1", .termiosSpeed = B115200,
     .baudRate = {0, 0x01, 0xC2, 0x00}},
    {.name = "Speed4000000", .speed = 4000000, .text = "4000000,N,8,1", .termiosSpeed = B4000000,
     .baudRate = {0, 0x3D, 0x09, 0x00}},
    {.name = "SpeedLargest", .speed = 2147483647, .text = "2147483647,N,8,1", .termiosSpeed = std::nullopt,
     .baudRate = {0x7F, 0xFF, 0xFF, 0xFF}},
};

SerialSettings valueOf(const FormsCase& c)
{
    SerialSettings value;
    value.setSpeed(c.speed);
    value.setParity(c.parity);
    value.setDataBits(c.dataBits);
    value.setStopBits(c.stopBits);
    value.setFlow(c.flow);
    return value;
}

SerialSettings readBack(SerialSettings value, const Back& back)
{
    if (back.dataBits)
        value.setDataBits(*back.dataBits);
    if (back.stopBits)
        value.setStopBits(*back.stopBits);
    if (back.flow)
        value.setFlow(*back.flow);
    return value;
}

std::string byteValue(int value)
{
    return std::string(1, char(value));
}

class SerialSettingsForms : public testing::TestWithParam<FormsCase> {};

TEST_P(SerialSettingsForms, TheControlWordsHoldEveryValue)
{
    const FormsCase& c = GetParam();
    const SerialSettings value = valueOf(c);
    EXPECT_EQ(value.toString().toStdString(), c.text);
    EXPECT_EQ(SerialSettings::handshakingOf(value.flow()), c.handshaking);

    QString error;
    std::optional<SerialSettings> back = SerialSettings::parse(QString::fromLatin1(c.text), &error);
    ASSERT_TRUE(back) << error.toStdString();
    const std::optional<F> flow = SerialSettings::flowOfHandshaking(c.handshaking);
    ASSERT_TRUE(flow);
    back->setFlow(*flow);
    EXPECT_EQ(*back, value);
}

TEST_P(SerialSettingsForms, TermiosHoldsWhatItHasWordsFor)
{
    const FormsCase& c = GetParam();
    const SerialSettings value = valueOf(c);
    // Flags of the value's own and others that a conversion must leave alone.
    termios before {};
    before.c_cflag = CS7 | PARENB | CSTOPB | CREAD | CLOCAL | HUPCL;
    before.c_iflag = IXON | ICRNL | IGNBRK;
    before.c_oflag = OPOST | ONLCR;
    before.c_lflag = ICANON | ECHO;
    ASSERT_EQ(::cfsetspeed(&before, B1200), 0);
    termios attributes = before;

    if (!c.termiosSpeed) {
        EXPECT_FALSE(value.toTermios(attributes));
        EXPECT_EQ(std::memcmp(&attributes, &before, sizeof attributes), 0) << "attributes changed all the same";
        return;
    }
    ASSERT_TRUE(value.toTermios(attributes));
    EXPECT_EQ(::cfgetospeed(&attributes), *c.termiosSpeed);
    EXPECT_EQ(::cfgetispeed(&attributes), *c.termiosSpeed);
    constexpr tcflag_t kLineCflags = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
    constexpr tcflag_t kSpeedCflags = CBAUD | CIBAUD;
    EXPECT_EQ(attributes.c_cflag & kLineCflags, c.cflag);
    EXPECT_EQ(attributes.c_iflag & (IXON | IXOFF), c.iflag);
    EXPECT_EQ(attributes.c_cflag & ~(kLineCflags | kSpeedCflags), before.c_cflag & ~(kLineCflags | kSpeedCflags));
    EXPECT_EQ(attributes.c_iflag & ~tcflag_t(IXON | IXOFF), before.c_iflag & ~tcflag_t(IXON | IXOFF));
    EXPECT_EQ(attributes.c_oflag, before.c_oflag);
    EXPECT_EQ(attributes.c_lflag, before.c_lflag);

    const SerialSettings back = SerialSettings::fromTermios(attributes, 1);
    EXPECT_EQ(back.toString().toStdString(), readBack(value, c.termiosBack).toString().toStdString());
    EXPECT_EQ(back, readBack(value, c.termiosBack));
    // Read back, the value goes to termios as the same flags.
    termios again = before;
    ASSERT_TRUE(back.toTermios(again));
    EXPECT_EQ(again.c_cflag, attributes.c_cflag);
    EXPECT_EQ(again.c_iflag, attributes.c_iflag);
}

TEST_P(SerialSettingsForms, ComPortOptionValuesCarryEverySettingTheyName)
{
    using namespace corvanet::comport;
    const FormsCase& c = GetParam();
    const SerialSettings value = valueOf(c);
    std::string baudRate;
    for (int byte : c.baudRate)
        baudRate += byteValue(byte);
    const std::vector<std::pair<Command, std::string>> expected = {
        {SetBaudRate, baudRate},
        {SetDataSize, byteValue(c.dataSize)},
        {SetParity, byteValue(c.comParity)},
        {SetStopSize, byteValue(c.stopSize)},
        {SetControl, byteValue(c.outboundFlow)},
    };
    const std::vector<std::pair<Command, std::string>> requests = LineRequests(value);
    EXPECT_EQ(requests, expected);
    EXPECT_EQ(InboundFlowValue(value.flow()), c.inboundFlow);

    // A server starting from a new port's value takes each request.
    SerialSettings back;
    for (const auto& [command, request] : requests) {
        if (command == SetControl) {
            const std::optional<F> flow = FlowOf(std::uint8_t(request.at(0)));
            ASSERT_TRUE(flow);
            back.setFlow(*flow);
        } else {
            SetLineSetting(command, request, back);
        }
    }
    EXPECT_EQ(back.toString().toStdString(), readBack(value, c.comPortBack).toString().toStdString());
    EXPECT_EQ(back, readBack(value, c.comPortBack));
    EXPECT_EQ(FlowOf(std::uint8_t(c.inboundFlow)), back.flow());
}

TEST_P(SerialSettingsForms, QSerialPortEnumsHoldWhatTheyHaveNamesFor)
{
    const FormsCase& c = GetParam();
    const SerialSettings value = valueOf(c);
    EXPECT_EQ(SerialSettings::toQtDataBits(value.dataBits()), c.qtDataBits);
    EXPECT_EQ(SerialSettings::toQt(value.parity()), c.qtParity);
    EXPECT_EQ(SerialSettings::toQt(value.stopBits()), c.qtStopBits);
    EXPECT_EQ(SerialSettings::toQt(value.flow()), c.qtFlow);

    // Read back into a new port's value; a setting Qt has no name for keeps that value's.
    SerialSettings back;
    back.setSpeed(value.speed()); // QSerialPort's baud rate is the speed itself
    if (c.qtDataBits)
        back.setDataBits(SerialSettings::fromQt(*c.qtDataBits));
    back.setParity(SerialSettings::fromQt(c.qtParity));
    back.setStopBits(SerialSettings::fromQt(c.qtStopBits));
    back.setFlow(SerialSettings::fromQt(c.qtFlow));
    EXPECT_EQ(back.toString().toStdString(), readBack(value, c.qtBack).toString().toStdString());
    EXPECT_EQ(back, readBack(value, c.qtBack));
}

INSTANTIATE_TEST_SUITE_P(EverySetting, SerialSettingsForms, testing::ValuesIn(kFormsCases), testsupport::RowName());

// A refused text is told the words the text takes, as it always was.
TEST(SerialSettingsFormsRead, RefusalsNameEveryWordTheFieldTakes)
{
    QString error;
    EXPECT_FALSE(SerialSettings::parse(QStringLiteral("9600,X,8,1"), &error));
    EXPECT_EQ(error.toStdString(), R"(parity "X" is not one of N, E, O, M, S)");
    EXPECT_FALSE(SerialSettings::parse(QStringLiteral("9600,N,8,3"), &error));
    EXPECT_EQ(error.toStdString(), R"(stop bits "3" must be 1, 1.5 or 2)");
}

// Words of the outside forms that no value converts to, read all the same.
TEST(SerialSettingsFormsRead, WordsNoValueGoesTo)
{
    termios attributes {};
    attributes.c_cflag = CS8;
    attributes.c_iflag = IXOFF; // one of the two XON/XOFF flags alone
    ASSERT_EQ(::cfsetspeed(&attributes, B0), 0);
    SerialSettings fromTermios = SerialSettings::fromTermios(attributes, 115200);
    EXPECT_EQ(fromTermios.speed(), 115200) << "B0 (hang up) has no speed of its own";
    EXPECT_EQ(fromTermios.flow(), F::XonXoff);
    attributes.c_iflag = IXON;
    attributes.c_cflag |= CRTSCTS;
    EXPECT_EQ(SerialSettings::fromTermios(attributes, 115200).flow(), F::RtsCtsAndXonXoff);

    EXPECT_EQ(SerialSettings::fromQt(QSerialPort::OneAndHalfStop), S::OneAndHalf);

    EXPECT_FALSE(SerialSettings::flowOfHandshaking(-1));
    EXPECT_FALSE(SerialSettings::flowOfHandshaking(4));
    // SET-CONTROL's queries and the flows this end does not set (DCD, DTR, DSR).
    for (int value : {0, 4, 13, 17, 18, 19})
        EXPECT_FALSE(corvanet::comport::FlowOf(std::uint8_t(value))) << value;
}

} // namespace
