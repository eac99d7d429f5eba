#pragma once

// The one list of the control's settings, in the order of its interface: the order of its
// properties (what a property sheet and Designer show) and of the keys it saves. The thirteen
// serial columns come first, then the five network settings, then SignalEnable.
//
// Everything that names a setting is generated from this list: the column and field enums (below),
// the column and field tables (types, defaults, saved keys), the network settings' members,
// the control's property families and SetProperty methods, and the Net Settings page's fields.
// Adding a setting is one line here.
//
// CORVANET_SETTINGS(PORT, NET) calls
//   PORT(Column, PropertyType, CellType, NewInstanceValue, SavedDefault, SetPropertyMethod, ArgName)
//     Column:            the column and its property family stem (BitsPerSecond1 ... 16), which is
//                        also the stem of its saved keys
//     PropertyType:      the type of the typed C++ getter and setter
//     CellType:          Text, Number or Flag: what a stored value is converted to
//     NewInstanceValue:  what a newly placed control starts with
//     SavedDefault:      default of the saved key (ComPort: see SavedDefaultFor)
//     SetPropertyMethod: the SetProperty method of the column, ArgName its value's name
//   NET(Name, PropertyType, CellType, SavedDefault, SetProperty, ArgName, PageField, PageText, PageStep)
//     Name:              the field, its property and its saved key
//     SavedDefault:      default of the saved key, also what a new control starts with (integers
//                        as 16-bit, as they are handed to the store)
//     SetProperty:       WithSetProperty when the control has SetProperty<Name>(ArgName), else
//                        NoSetProperty
//     PageField:         the Net Settings page's field, PageText its text before a selection,
//                        PageStep its place in the order in which the page reads and applies
//
// PORT and NET are macros of the caller's; the values are C++ expressions without top-level
// commas.
#define CORVANET_SETTINGS(PORT, NET)                                                                              \
    PORT(BitsPerSecond, QString, Text, QString("115200"), QString("115200"), SetPropertyBitsPerSecond, sBaudRate) \
    PORT(DataBits, QString, Text, QString("8"), QString("8"), SetPropertyDataBits, sDataBit)                      \
    PORT(Parity, QString, Text, QString("None"), QString("None"), SetPropertyParity, sParity)                     \
    PORT(StopBits, QString, Text, QString("1"), QString("1"), SetPropertyStopBits, sStopBits)                     \
    PORT(FlowControl, QString, Text, QString("None"), QString("None"), SetPropertyFlowControl, sFlowControl)      \
    PORT(ComPort, qint32, Number, qint32(3), QVariant(), SetPropertyCommPort, iCommunicationPort)                 \
    PORT(TxData, QVariant, Text, QString(""), QString(""), SetPropertyTxData, vTxValue)                           \
    PORT(RxData, bool, Flag, false, false, SetPropertyRxData, bRxEnable)                                          \
    PORT(InputBuffer, qint32, Number, qint32(1024), QVariant::fromValue(qint16(1024)), SetPropertyInputBuffer,    \
         iInputBuffer)                                                                                            \
    PORT(OutputBuffer, qint32, Number, qint32(512), QVariant::fromValue(qint16(512)), SetPropertyOutputBuffer,    \
         iOutputBuffer)                                                                                           \
    PORT(InputLength, qint32, Number, qint32(0), QVariant::fromValue(qint16(0)), SetPropertyInputLength,          \
         iInputLength)                                                                                            \
    PORT(SetDTR, bool, Flag, true, true, SetPropertySetDTR, bSetDTR)                                              \
    PORT(SetRTS, bool, Flag, false, false, SetPropertySetRTS, bSetRTS)                                            \
    NET(NumConnection, qint32, Number, QVariant::fromValue(qint16(1)), NoSetProperty, lNumConnection,             \
        txtNumConnection, "1", 2)                                                                                 \
    NET(PortLocal, qint32, Number, QVariant::fromValue(qint16(1024)), WithSetProperty, lPortLocal, txtPortLocal,  \
        "1024", 1)                                                                                                \
    NET(PortRemote, qint32, Number, QVariant::fromValue(qint16(1024)), WithSetProperty, lPortRemote,              \
        txtPortRemote, "1024", 3)                                                                                 \
    NET(HostRemote, QString, Text, QString(""), WithSetProperty, sIPAddress, txtHostRemote, "999.999.999.999", 4) \
    NET(TerminalType, QString, Text, QString("Server"), WithSetProperty, sTerminalType, cboTerminalType,          \
        "Server", 0)                                                                                              \
    PORT(SignalEnable, bool, Flag, false, false, SetPropertySignalEnable, bSignalEnable)

// For a caller that handles only one kind: CORVANET_SETTINGS(X, CORVANET_SETTINGS_SKIP).
#define CORVANET_SETTINGS_SKIP(...)
// Counts the entries of a kind: 0 CORVANET_SETTINGS(CORVANET_SETTINGS_COUNT, CORVANET_SETTINGS_SKIP).
#define CORVANET_SETTINGS_COUNT(...) +1

namespace corvanet {

// The remote ports of a control, numbered 0 to 15: each per-port setting is a family of this
// many properties (BitsPerSecond1 ... BitsPerSecond16).
inline constexpr int kPortCount = 16;

// The columns of the per-port settings, in the order of the control's interface.
#define CORVANET_PORT_COLUMN_ENUMERATOR(Column, ...) Column,
enum class PortColumn { CORVANET_SETTINGS(CORVANET_PORT_COLUMN_ENUMERATOR, CORVANET_SETTINGS_SKIP) };
#undef CORVANET_PORT_COLUMN_ENUMERATOR

// The network settings, in the order of the control's interface.
#define CORVANET_NET_FIELD_ENUMERATOR(Name, ...) Name,
enum class NetField { CORVANET_SETTINGS(CORVANET_SETTINGS_SKIP, CORVANET_NET_FIELD_ENUMERATOR) };
#undef CORVANET_NET_FIELD_ENUMERATOR

} // namespace corvanet
