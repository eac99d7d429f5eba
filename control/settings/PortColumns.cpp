#include "settings/PortColumns.h"


namespace corvanet {

namespace {

const std::array<PortColumnInfo, kPortColumnCount> kColumns = {{
    {PortColumn::BitsPerSecond, "BitsPerSecond", CellType::Text, QString("115200"), QString("115200"), "SetPropertyBitsPerSecond"},
    {PortColumn::DataBits, "DataBits", CellType::Text, QString("8"), QString("8"), "SetPropertyDataBits"},
    {PortColumn::Parity, "Parity", CellType::Text, QString("None"), QString("None"), "SetPropertyParity"},
    {PortColumn::StopBits, "StopBits", CellType::Text, QString("1"), QString("1"), "SetPropertyStopBits"},
    {PortColumn::FlowControl, "FlowControl", CellType::Text, QString("None"), QString("None"), "SetPropertyFlowControl"},
    {PortColumn::ComPort, "ComPort", CellType::Number, qint32(3), QVariant(), "SetPropertyCommPort"},
    {PortColumn::TxData, "TxData", CellType::Text, QString(""), QString(""), "SetPropertyTxData"},
    {PortColumn::RxData, "RxData", CellType::Flag, false, false, "SetPropertyRxData"},
    {PortColumn::InputBuffer, "InputBuffer", CellType::Number, qint32(1024), QVariant::fromValue(qint16(1024)), "SetPropertyInputBuffer"},
    {PortColumn::OutputBuffer, "OutputBuffer", CellType::Number, qint32(512), QVariant::fromValue(qint16(512)), "SetPropertyOutputBuffer"},
    {PortColumn::InputLength, "InputLength", CellType::Number, qint32(0), QVariant::fromValue(qint16(0)), "SetPropertyInputLength"},
    {PortColumn::SetDTR, "SetDTR", CellType::Flag, true, true, "SetPropertySetDTR"},
    {PortColumn::SetRTS, "SetRTS", CellType::Flag, false, false, "SetPropertySetRTS"},
    {PortColumn::SignalEnable, "SignalEnable", CellType::Flag, false, false, "SetPropertySignalEnable"},
}};

} // namespace

const std::array<PortColumnInfo, kPortColumnCount>& PortColumns()
{
    return kColumns;
}

const PortColumnInfo& PortColumnOf(PortColumn column)
{
    return kColumns[size_t(column)];
}

QVariant SavedDefaultFor(PortColumn column, int row)
{
    if (column == PortColumn::ComPort)
        return QVariant::fromValue(qint16(row + 2));
    return PortColumnOf(column).savedDefault;
}

QVariant EmptyValueOf(CellType type)
{
    switch (type) {
    case CellType::Text:
        return QString();
    case CellType::Number:
        return qint32(0);
    case CellType::Flag:
        return false;
    }
    return {};
}

} // namespace corvanet
