/*
 * Tests SerialSettings::parse on "speed,parity,data bits,stop bits" text. Valid rows check each
 * parsed field and the canonical text from toString(), which must parse back to an equal value.
 * Refused rows must give no value and an error that names the faulty field. Further tests check
 * that DeviceSerialPort refuses text that parses but that a Linux tty cannot run, keeps its
 * previous settings, and still takes 1.5 stop bits.
 */
#include "platform/DeviceSerialPort.h"
#include "corvanet/PlatformError.h"
#include "platform/SerialSettings.h"
#include "testing/VirtualSerialPort.h"
#include "support/RowName.h"

#include <gtest/gtest.h>

using corvanet::DeviceSerialPort;
using corvanet::PlatformError;
using corvanet::SerialSettings;
using corvanet::VirtualSerialPort;

namespace {

using testsupport::PrintTo; // gtest prints table rows by name

struct ValidCase {
    const char* name;
    const char* text;
    qint32 speed;
    SerialSettings::Parity parity;
    int dataBits;
    SerialSettings::StopBits stopBits;
    // The exact text toString() must produce: parity upper-cased and blanks dropped.
    const char* canonical;
};

class SerialSettingsValid : public testing::TestWithParam<ValidCase> {};

TEST_P(SerialSettingsValid, ParsesFieldsAndWritesCanonicalText)
{
    const ValidCase& c = GetParam();
    QString error;
    // The error text is filled only on failure; the assertion prints it so a refused valid row
    // shows why.
    const std::optional<SerialSettings> parsed = SerialSettings::parse(QString::fromLatin1(c.text), &error);
    ASSERT_TRUE(parsed) << error.toStdString();
    EXPECT_EQ(parsed->speed(), c.speed);
    EXPECT_EQ(parsed->parity(), c.parity);
    EXPECT_EQ(parsed->dataBits(), c.dataBits);
    EXPECT_EQ(parsed->stopBits(), c.stopBits);
    EXPECT_EQ(parsed->toString().toStdString(), c.canonical);
    // Parsing the canonical text must give a value equal to the first parse.
    EXPECT_EQ(SerialSettings::parse(parsed->toString()), parsed);
}

using P = SerialSettings::Parity;
using S = SerialSettings::StopBits;

// Parity letters are taken in either case and written upper-case, and blanks around fields are
// dropped. Any positive speed up to 2147483647, the largest qint32, parses, e.g. 123457.
INSTANTIATE_TEST_SUITE_P(Serial, SerialSettingsValid,
    testing::Values(
        ValidCase{"Common", "115200,N,8,1", 115200, P::None, 8, S::One, "115200,N,8,1"},
        ValidCase{"LowerCaseEven", "9600,e,7,2", 9600, P::Even, 7, S::Two, "9600,E,7,2"},
        ValidCase{"OddOneAndHalfStop", "300,O,5,1.5", 300, P::Odd, 5, S::OneAndHalf, "300,O,5,1.5"},
        ValidCase{"Mark", "1200,m,6,1", 1200, P::Mark, 6, S::One, "1200,M,6,1"},
        ValidCase{"SpaceFourDataBits", "2400,S,4,1", 2400, P::Space, 4, S::One, "2400,S,4,1"},
        ValidCase{"BlanksAroundFields", " 19200 , n , 8 , 1 ", 19200, P::None, 8, S::One, "19200,N,8,1"},
        ValidCase{"OddSpeed", "123457,N,8,1", 123457, P::None, 8, S::One, "123457,N,8,1"},
        ValidCase{"LargestSpeed", "2147483647,N,8,1", 2147483647, P::None, 8, S::One, "2147483647,N,8,1"}),
    testsupport::RowName());

struct RefusedCase {
    const char* name;
    const char* text;
    // A substring the error text must contain, naming the field that failed.
    const char* errorMentions;
};

class SerialSettingsRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(SerialSettingsRefused, GivesNothingAndNamesTheFault)
{
    const RefusedCase& c = GetParam();
    QString error;
    EXPECT_FALSE(SerialSettings::parse(QString::fromLatin1(c.text), &error));
    EXPECT_TRUE(error.contains(QLatin1StringView(c.errorMentions))) << error.toStdString();
}

// Speed must be plain digits from 1 to 2147483647, so a sign, zero or 2147483648 is refused. Data
// bits must lie from 4 to 8, and stop bits must be written exactly 1, 1.5 or 2, so "1.0" is
// refused.
INSTANTIATE_TEST_SUITE_P(Serial, SerialSettingsRefused,
    testing::Values(
        RefusedCase{"Empty", "", "four fields"},
        RefusedCase{"ThreeFields", "9600,N,8", "four fields"},
        RefusedCase{"FiveFields", "9600,N,8,1,1", "four fields"},
        RefusedCase{"SpeedNotNumber", "fast,N,8,1", "speed"},
        RefusedCase{"SpeedZero", "0,N,8,1", "speed"},
        RefusedCase{"SpeedNegative", "-9600,N,8,1", "speed"},
        RefusedCase{"SpeedWithSign", "+9600,N,8,1", "speed"},
        RefusedCase{"SpeedBeyond32Bits", "2147483648,N,8,1", "speed"},
        RefusedCase{"SpeedEmpty", ",N,8,1", "speed"},
        RefusedCase{"ParityUnknown", "9600,X,8,1", "parity"},
        RefusedCase{"ParityEmpty", "9600,,8,1", "parity"},
        RefusedCase{"ParityWord", "9600,None,8,1", "parity"},
        RefusedCase{"DataThree", "9600,N,3,1", "data bits"},
        RefusedCase{"DataNine", "9600,N,9,1", "data bits"},
        RefusedCase{"DataNotNumber", "9600,N,x,1", "data bits"},
        RefusedCase{"StopThree", "9600,N,8,3", "stop bits"},
        RefusedCase{"StopOnePointZero", "9600,N,8,1.0", "stop bits"},
        RefusedCase{"StopEmpty", "9600,N,8,", "stop bits"}),
    testsupport::RowName());

// Settings that parse but that a Linux tty cannot run: the device port refuses them, open or
// closed, and keeps what it had; the virtual port takes them.
struct DeviceRefusalCase {
    const char* name;
    const char* text;
};

class SerialSettingsDeviceRefusal : public testing::TestWithParam<DeviceRefusalCase> {};

TEST_P(SerialSettingsDeviceRefusal, DevicePortRefusesVirtualPortAccepts)
{
    const QString text = QString::fromLatin1(GetParam().text);
    ASSERT_TRUE(SerialSettings::parse(text));

    DeviceSerialPort device;
    // A non-default start value, so a refusal that reset the port to its defaults would show.
    device.setSettings(QStringLiteral("19200,E,7,2"));
    EXPECT_THROW(device.setSettings(text), PlatformError);
    EXPECT_EQ(device.settings(), QStringLiteral("19200,E,7,2"));

    VirtualSerialPort virtualPort;
    EXPECT_NO_THROW(virtualPort.setSettings(text));
    // The virtual port stores the canonical form of what it was given, not the text as written.
    EXPECT_EQ(virtualPort.settings(), SerialSettings::parse(text)->toString());
}

INSTANTIATE_TEST_SUITE_P(Serial, SerialSettingsDeviceRefusal,
    testing::Values(DeviceRefusalCase{"FourDataBits", "9600,N,4,1"},
                    DeviceRefusalCase{"FourDataBitsAndOneAndHalfStop", "9600,N,4,1.5"}),
    testsupport::RowName());

// 1.5 stop bits are no refusal: a device port takes them (and runs them as two stop bits), so a
// setup that names them goes on to the ports behind.
TEST(SerialSettingsOneAndHalfStop, DevicePortTakesThem)
{
    // Accepted and reported back as "1.5", though a tty runs them with its two-stop-bit setting.
    DeviceSerialPort device;
    EXPECT_NO_THROW(device.setSettings(QStringLiteral("9600,N,5,1.5")));
    EXPECT_EQ(device.settings(), QStringLiteral("9600,N,5,1.5"));
}

} // namespace
