#include "settings/PortColumns.h"

#include "protocol/Conversions.h"

#include <cmath>
#include <limits>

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

std::optional<qint32> RoundToInt32(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    double rounded = std::nearbyint(value); // the default rounding mode rounds ties to even
    if (rounded < double(std::numeric_limits<qint32>::min()) || rounded > double(std::numeric_limits<qint32>::max()))
        return std::nullopt;
    return qint32(rounded);
}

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

QVariant ConvertToCellType(CellType type, const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return type == CellType::Text && value.isValid() ? QVariant(QString()) : QVariant();
    const auto typeId = value.metaType().id();
    const bool isText = typeId == QMetaType::QString || typeId == QMetaType::QByteArray;
    const bool isBool = typeId == QMetaType::Bool;
    switch (type) {
    case CellType::Text:
        if (isBool)
            return QString(value.toBool() ? "True" : "False");
        if (!value.canConvert<QString>())
            return {};
        return value.toString();
    case CellType::Number: {
        if (isText) {
            auto n = protocol::WholeTextToNumber(value.toString().toLatin1().toStdString());
            return n ? QVariant(qint32(*n)) : QVariant();
        }
        if (isBool)
            return qint32(value.toBool() ? 1 : 0);
        bool ok = false;
        double d = value.toDouble(&ok);
        if (!ok)
            return {};
        auto n = RoundToInt32(d);
        return n ? QVariant(*n) : QVariant();
    }
    case CellType::Flag: {
        if (isBool)
            return value.toBool();
        if (isText) {
            auto f = protocol::TextToFlag(value.toString().toLatin1().toStdString());
            return f ? QVariant(*f) : QVariant();
        }
        bool ok = false;
        double d = value.toDouble(&ok);
        if (!ok)
            return {};
        return d != 0.0;
    }
    }
    return {};
}

} // namespace corvanet
