/*
 * Converts SerialSettings to and from COM-PORT-OPTION values using small constant tables that pair
 * each enum with its wire code. LineSettingValue and FlowValue go from settings to values, while
 * SetLineSetting and FlowOf go back; LineRequests builds the five requests a client sends from
 * them. A value of the wrong length or an unknown code gives false or nothing, and the settings
 * are left as they were.
 */
#include "rfc2217/ComPortLine.h"

#include <limits>

namespace corvanet::comport {

namespace {

struct ParityCode {
    SerialSettings::Parity parity;
    std::uint8_t value;
};

// Lookups are linear and take the first match in either direction.
constexpr ParityCode kParityCodes[] = {
    {SerialSettings::Parity::None, ParityNone}, {SerialSettings::Parity::Odd, ParityOdd},
    {SerialSettings::Parity::Even, ParityEven}, {SerialSettings::Parity::Mark, ParityMark},
    {SerialSettings::Parity::Space, ParitySpace},
};

struct StopSizeCode {
    SerialSettings::StopBits stopBits;
    std::uint8_t value;
};

constexpr StopSizeCode kStopSizeCodes[] = {
    {SerialSettings::StopBits::One, StopOne},
    {SerialSettings::StopBits::Two, StopTwo},
    {SerialSettings::StopBits::OneAndHalf, StopOneAndHalf},
};

// The SET-CONTROL values that set a flow, outbound and inbound. RTS/CTS with XON/XOFF has no
// value of its own and goes as HARDWARE (see flowCodeOf).
struct FlowCode {
    SerialSettings::Flow flow;
    std::uint8_t outbound;
    std::uint8_t inbound;
};

// RtsCtsAndXonXoff has no row; flowCodeOf sends it to the RtsCts row.
constexpr FlowCode kFlowCodes[] = {
    {SerialSettings::Flow::None, FlowNone, InboundFlowNone},
    {SerialSettings::Flow::XonXoff, FlowXonXoff, InboundFlowXonXoff},
    {SerialSettings::Flow::RtsCts, FlowHardware, InboundFlowHardware},
};

constexpr int kLeastDataSize = 5;
constexpr int kMostDataSize = 8;

std::string byteValue(std::uint8_t value)
{
    return std::string(1, char(value));
}

// Only a value of exactly one byte gives a code. nullopt compares unequal to every table value, so
// the table loops in SetLineSetting reject it.
std::optional<std::uint8_t> byteOf(std::string_view value)
{
    return value.size() == 1 ? std::optional<std::uint8_t>(std::uint8_t(value[0])) : std::nullopt;
}

const FlowCode& flowCodeOf(SerialSettings::Flow flow)
{
    const SerialSettings::Flow named = flow == SerialSettings::Flow::RtsCtsAndXonXoff ? SerialSettings::Flow::RtsCts : flow;
    for (const FlowCode& entry : kFlowCodes) {
        if (entry.flow == named)
            return entry;
    }
    // A flow with no row falls back to the first one, None.
    return kFlowCodes[0];
}

} // namespace

std::string LineSettingValue(Command command, const SerialSettings& line)
{
    switch (command) {
    case SetBaudRate:
        // Four bytes through U32Value.
        return U32Value(std::uint32_t(line.speed()));
    case SetDataSize:
        return byteValue(std::uint8_t(line.dataBits()));
    case SetParity:
        for (const ParityCode& entry : kParityCodes) {
            if (entry.parity == line.parity())
                return byteValue(entry.value);
        }
        // Empty when the parity has no row; the same holds for stop bits below.
        return {};
    case SetStopSize:
        for (const StopSizeCode& entry : kStopSizeCodes) {
            if (entry.stopBits == line.stopBits())
                return byteValue(entry.value);
        }
        return {};
    default:
        return {};
    }
}

bool SetLineSetting(Command command, std::string_view value, SerialSettings& line)
{
    const std::optional<std::uint8_t> code = byteOf(value);
    switch (command) {
    case SetBaudRate: {
        const std::optional<std::uint32_t> speed = ReadU32(value);
        // Zero and anything above qint32's range are rejected because setSpeed takes a qint32. For
        // example, 3000000000 gives false.
        if (!speed || *speed == 0 || *speed > std::uint32_t(std::numeric_limits<qint32>::max()))
            return false;
        line.setSpeed(qint32(*speed));
        return true;
    }
    case SetDataSize:
        // For example, one byte of 7 sets seven data bits, while 4 or 9 give false.
        if (!code || *code < kLeastDataSize || *code > kMostDataSize)
            return false;
        line.setDataBits(*code);
        return true;
    case SetParity:
        for (const ParityCode& entry : kParityCodes) {
            if (code == entry.value) {
                line.setParity(entry.parity);
                return true;
            }
        }
        return false;
    case SetStopSize:
        for (const StopSizeCode& entry : kStopSizeCodes) {
            if (code == entry.value) {
                line.setStopBits(entry.stopBits);
                return true;
            }
        }
        return false;
    default:
        return false;
    }
}

std::uint8_t FlowValue(SerialSettings::Flow flow)
{
    return flowCodeOf(flow).outbound;
}

std::uint8_t InboundFlowValue(SerialSettings::Flow flow)
{
    return flowCodeOf(flow).inbound;
}

std::optional<SerialSettings::Flow> FlowOf(std::uint8_t control)
{
    for (const FlowCode& entry : kFlowCodes) {
        // Matching either code means an outbound or inbound value gives the same flow.
        // RtsCtsAndXonXoff never comes back, since it is sent as RtsCts.
        if (control == entry.outbound || control == entry.inbound)
            return entry.flow;
    }
    return std::nullopt;
}

std::vector<std::pair<Command, std::string>> LineRequests(const SerialSettings& line)
{
    std::vector<std::pair<Command, std::string>> requests;
    // Always five requests in this order, even when a value is empty because the setting has no
    // table row.
    for (Command command : {SetBaudRate, SetDataSize, SetParity, SetStopSize})
        requests.emplace_back(command, LineSettingValue(command, line));
    // Only the outbound flow value is sent.
    requests.emplace_back(SetControl, byteValue(FlowValue(line.flow())));
    return requests;
}

} // namespace corvanet::comport
