#pragma once

#include "platform/FormModel.h"

#include <QString>
#include <QStringList>

#include <array>

namespace corvanet {

// The serial setup dialog: the basic settings of all 16 remote ports, one page each. Every
// opening starts from the initial texts, whatever the settings table holds; OK stores the
// texts as they stand (only the COM number is converted), Cancel and the close box store
// nothing. A COM number that does not fit 32 bits keeps the dialog open with every text as
// typed and stores nothing; errorText says why and errorPage names the page.
class CORVANET_CORE_EXPORT SerialSetupForm : public FormModel {
    Q_OBJECT
public:
    struct Page {
        QString cboBPS = QStringLiteral("115200");
        QString cboDataBits = QStringLiteral("8");
        QString cboParity = QStringLiteral("None");
        QString cboStopBits = QStringLiteral("1");
        QString cboFlowControl = QStringLiteral("None");
        QString txtComPort; // "2" on the first page up to "17" on the sixteenth
    };

    explicit SerialSetupForm(QObject* parent = nullptr);

    QString formName() const override { return QStringLiteral("frmSerialComSetup"); }
    QString caption() const override { return QStringLiteral("Tarlink GetSetup"); }
    void closeBox() override { cmdCancel_Click(); }

    static QString tabCaption(int page) { return QStringLiteral("Communication Port %1").arg(page + 1); }
    static const QStringList& bpsList();
    static const QStringList& dataBitsList();
    static const QStringList& parityList();
    static const QStringList& stopBitsList();
    static const QStringList& flowControlList();

    std::array<Page, 16> pages;

    void cmdOK_Click();
    void cmdCancel_Click() { close(); }

    QString errorText;  // why the last OK was refused; empty after an OK that stored
    int errorPage = -1; // the page whose COM number was refused
};

} // namespace corvanet
