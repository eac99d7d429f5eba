/*
 * Builds the client setup dialog over a ClientSetupForm and keeps the two in step. A changed
 * signal from the form copies its fields into the edits; the edits are copied into the form only
 * when Connect is clicked. Choosing a found server fills the port and host edits, not the form.
 * After Connect, an error text left on a form that is still open is shown in a message box.
 */
#include "views/ClientSetupView.h"

#include "core/SetupForms.h"
#include "views/FormWidgets.h"
#include "views/ServerChoiceBox.h"
#include "views/Twips.h"
#include "views/ViewArt.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace corvanet {

ClientSetupView::ClientSetupView(ClientSetupForm& form, QWidget* parent)
    : FormView(form, parent)
    , m_form(form)
{
    using namespace FormWidgets;
    // Position 3930,3090 and size 4365x2640 twips; the position applies only when there is no
    // parent.
    setupFixedDialog(*this, form.caption(), ViewArt::clientSetupIcon(), 3930, 3090, 4365, 2640);

    QGroupBox* fraClient = frame(this, QStringLiteral("fraClient"), QStringLiteral("Client Setup"), 240, 120, 3855, 1575);
    label(fraClient, QStringLiteral("lblNetSetup3"), QStringLiteral("Port (Remote):"), 120, 600, 1695, 255);
    m_txtPortRemote = lineEdit(fraClient, QStringLiteral("txtPortRemote"), form.txtPortRemote, 1920, 600, 1455, 315);
    label(fraClient, QStringLiteral("lblNetSetup4"), QStringLiteral("Host(Remote):"), 120, 960, 1695, 255);
    // Wider than designed, to the frame's right margin: a whole "999.999.999.999" in today's
    // fonts. A longer name shows from its start.
    m_txtHostRemote = lineEdit(fraClient, QStringLiteral("txtHostRemote"), form.txtHostRemote, 1920, 960, 1815, 315);
    m_txtHostRemote->setCursorPosition(0);
    // Above the host box: the servers advertised on the local network. Typing stays as it was.
    label(fraClient, QStringLiteral("lblServers"), QStringLiteral("Found:"), 120, 240, 1695, 255);
    m_cboServers = new ServerChoiceBox(fraClient);
    m_cboServers->setObjectName(QStringLiteral("cboServers"));
    m_cboServers->setGeometry(Twips::rect(1920, 240, 1815, 315));
    // Same font as the host edit it sits above.
    m_cboServers->setFont(m_txtHostRemote->font());
    m_cboServers->setConnectsWithTls(form.connectsWithTls);
    connect(m_cboServers, &ServerChoiceBox::serverChosen, this, [this](const QString& host, quint16 port) {
        m_txtHostRemote->setText(host);
        m_txtPortRemote->setText(QString::number(port));
    });

    // The last argument makes Connect the default button, so Enter in an edit clicks it.
    QPushButton* cmdConnect = button(this, QStringLiteral("cmdConnect"), QStringLiteral("Co&nnect"), 720, 1920, 1215, 495, true);
    QPushButton* cmdCancel = button(this, QStringLiteral("cmdCancel"), QStringLiteral("&Cancel"), 2400, 1920, 1215, 495);
    connect(cmdConnect, &QPushButton::clicked, this, &ClientSetupView::connectClicked);
    connect(cmdCancel, &QPushButton::clicked, this, [this] { m_form.cmdCancel_Click(); });
    connect(&form, &FormModel::changed, this, &ClientSetupView::showFields);
    m_txtPortRemote->setFocus();
}

void ClientSetupView::showFields()
{
    m_txtPortRemote->setText(m_form.txtPortRemote);
    m_txtHostRemote->setText(m_form.txtHostRemote);
    // Set again after setText, which moves the cursor to the end.
    m_txtHostRemote->setCursorPosition(0);
}

void ClientSetupView::connectClicked()
{
    m_form.txtPortRemote = m_txtPortRemote->text();
    m_form.txtHostRemote = m_txtHostRemote->text();
    // Cleared first, so any text found afterwards came from this click, not an earlier one.
    m_form.errorText.clear();
    m_form.cmdConnect_Click();
    // A closed form means the dialog is ending, so no error is shown then.
    if (!m_form.isClosed() && !m_form.errorText.isEmpty())
        showError(m_form.errorText);
}

} // namespace corvanet
