#pragma once

#include "platform/FormModel.h"

#include <QString>

namespace corvanet {

// The server setup dialog: the local port to listen on. Opens with its initial texts every
// time, not the current settings.
class CORVANET_CORE_EXPORT ServerSetupForm : public FormModel {
    Q_OBJECT
public:
    using FormModel::FormModel;
    QString formName() const override { return QStringLiteral("frmServerSetup"); }
    QString caption() const override { return QStringLiteral("Tarlink - SetServer"); }
    void closeBox() override { cmdCancel_Click(); }

    QString txtPortLocal = QStringLiteral("1024");
    QString txtNumConnection = QStringLiteral("1"); // hidden field

    // Stores the port and closes the dialog confirmed; a number outside 32 bits keeps the
    // setting and the dialog open, with errorText saying why.
    void cmdApply_Click();
    void cmdCancel_Click() { close(); }

    QString errorText;
};

// The client setup dialog: the remote host and port to connect to.
class CORVANET_CORE_EXPORT ClientSetupForm : public FormModel {
    Q_OBJECT
public:
    using FormModel::FormModel;
    QString formName() const override { return QStringLiteral("frmClientSetup"); }
    QString caption() const override { return QStringLiteral("Tarlink - ClientSetup"); }
    void closeBox() override { cmdCancel_Click(); }

    QString txtPortRemote = QStringLiteral("1024");
    QString txtHostRemote = QStringLiteral("999.999.999.999"); // a sample of the expected form
    // Whether the control connects with TLS: the servers found on the network that it cannot
    // reach (a TLS listener from a plain control, or the other way) are offered as unusable.
    bool connectsWithTls = false;

    // Stores the port and the host as typed and closes the dialog confirmed; a port outside
    // 32 bits keeps the settings and the dialog open, with errorText saying why.
    void cmdConnect_Click();
    void cmdCancel_Click() { close(); }

    QString errorText;
};

} // namespace corvanet
