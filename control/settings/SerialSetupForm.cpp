/*
 * Holds the texts of the serial setup dialog's 16 pages and writes them into the shared port
 * settings table on OK. The constructor seeds the COM texts, and the static lists hold the values
 * offered for each page. cmdOK_Click first converts every COM number. Only if all 16 convert does
 * it store every page and close. Otherwise it records the first refused page and emits changed,
 * leaving the dialog open.
 */
#include "settings/SerialSetupForm.h"

#include "settings/SettingsState.h"
#include "settings/SettingConversion.h"
#include "platform/SerialSettings.h"

namespace corvanet {

SerialSetupForm::SerialSetupForm(QObject* parent)
    : FormModel(parent)
{
    // Gives "2" through "17", the same numbers SavedDefaultFor yields for the ComPort keys.
    for (int i = 0; i < 16; ++i)
        pages[size_t(i)].txtComPort = QString::number(i + 2);
}

const QStringList& SerialSetupForm::bpsList()
{
    static const QStringList list = {"110", "300", "600", "1200", "2400", "4800", "9600",
                                     "14400", "19200", "28800", "38400", "57600", "115200"};
    return list;
}

const QStringList& SerialSetupForm::dataBitsList()
{
    static const QStringList list = {"4", "5", "6", "7", "8"};
    return list;
}

const QStringList& SerialSetupForm::parityList()
{
    static const QStringList list = {"Even", "Odd", "None", "Mark", "Space"};
    return list;
}

const QStringList& SerialSetupForm::stopBitsList()
{
    using Stop = SerialSettings::StopBits;
    // The stop-bit texts come from SerialSettings, so this list is spelled exactly as that class
    // spells them.
    static const QStringList list = {SerialSettings::stopBitsText(Stop::One), SerialSettings::stopBitsText(Stop::OneAndHalf),
                                     SerialSettings::stopBitsText(Stop::Two)};
    return list;
}

const QStringList& SerialSetupForm::flowControlList()
{
    static const QStringList list = {"None", "XonXoff", "RTS", "RTSXonXoff"};
    return list;
}

void SerialSetupForm::cmdOK_Click()
{
    // Every COM number is converted before anything is stored, so that a refused one leaves
    // the whole table as it was.
    std::array<qint32, 16> comPorts {};
    for (int i = 0; i < 16; ++i) {
        const SettingValue comPort = ConvertTypedNumber(pages[size_t(i)].txtComPort);
        if (!comPort.ok()) {
            // The first refused page wins, and errorPage is zero-based. Page 0 is reported through
            // tabCaption as "Communication Port 1".
            errorPage = i;
            errorText = QStringLiteral("Serial Com Port of %1: %2").arg(tabCaption(i), comPort.error);
            // The texts stay as typed and the dialog stays open; changed lets the view show
            // errorText.
            emit changed();
            return;
        }
        comPorts[size_t(i)] = comPort.value.toInt();
    }
    // The error is cleared only once all 16 COM numbers have converted.
    errorPage = -1;
    errorText.clear();

    PortSettingsTable& table = SettingsState::instance().ports;
    for (int i = 0; i < 16; ++i) {
        const Page& page = pages[size_t(i)];
        // The page texts go through setValue's conversion to each column's type, so "115200" is
        // stored as a number.
        table.setValue(PortColumn::BitsPerSecond, i, page.cboBPS);
        table.setValue(PortColumn::DataBits, i, page.cboDataBits);
        table.setValue(PortColumn::Parity, i, page.cboParity);
        table.setValue(PortColumn::StopBits, i, page.cboStopBits);
        table.setValue(PortColumn::FlowControl, i, page.cboFlowControl);
        // The COM number was already converted to qint32 above, so its range was checked before
        // anything was stored.
        table.setValue(PortColumn::ComPort, i, comPorts[size_t(i)]);
    }
    // Runs only after every page has been written.
    closeConfirmed();
}

} // namespace corvanet
