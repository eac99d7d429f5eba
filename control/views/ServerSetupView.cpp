/*
 * Shows the server form's local port and its hidden connection count, and refreshes both when the
 * form emits changed. Apply copies both fields into the form, clears errorText, and runs
 * cmdApply_Click. It shows an error only if the form is still open and errorText is not empty.
 */
#include "views/ServerSetupView.h"

#include "core/SetupForms.h"
#include "views/FormWidgets.h"
#include "views/ViewArt.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace corvanet {

ServerSetupView::ServerSetupView(ServerSetupForm& form, QWidget* parent)
    : FormView(form, parent)
    , m_form(form)
{
    using namespace FormWidgets;
    setupFixedDialog(*this, form.caption(), ViewArt::serverSetupIcon(), 3960, 2970, 4365, 2670);

    QGroupBox* fraServer = frame(this, QStringLiteral("fraServer"), QStringLiteral("Server Setup"), 240, 120, 3855, 1575);
    label(fraServer, QStringLiteral("lblNetSetup1"), QStringLiteral("Port (Local):"), 480, 600, 1695, 255);
    m_txtPortLocal = lineEdit(fraServer, QStringLiteral("txtPortLocal"), form.txtPortLocal, 2280, 600, 1215, 315);
    // The number of connections plays no part in serving; it stays hidden but is still stored.
    label(fraServer, QStringLiteral("lblNetSetup2"), QStringLiteral("Number of Connection:"), 120, 960, 2055, 255)
        ->setVisible(false);
    // Hidden, yet filled from the form and copied back by apply.
    m_txtNumConnection = lineEdit(fraServer, QStringLiteral("txtNumConnection"), form.txtNumConnection, 2280, 960, 1215, 315);
    m_txtNumConnection->setVisible(false);

    QPushButton* cmdApply = button(this, QStringLiteral("cmdApply"), QStringLiteral("&Apply"), 600, 1920, 1215, 495, true);
    QPushButton* cmdCancel = button(this, QStringLiteral("cmdCancel"), QStringLiteral("&Cancel"), 2520, 1920, 1215, 495);
    connect(cmdApply, &QPushButton::clicked, this, &ServerSetupView::apply);
    connect(cmdCancel, &QPushButton::clicked, this, [this] { m_form.cmdCancel_Click(); });
    connect(&form, &FormModel::changed, this, &ServerSetupView::showFields);
    m_txtPortLocal->setFocus();
}

void ServerSetupView::showFields()
{
    m_txtPortLocal->setText(m_form.txtPortLocal);
    m_txtNumConnection->setText(m_form.txtNumConnection);
}

void ServerSetupView::apply()
{
    m_form.txtPortLocal = m_txtPortLocal->text();
    m_form.txtNumConnection = m_txtNumConnection->text();
    // Cleared first, so an error left from an earlier apply is not shown after one that succeeds.
    m_form.errorText.clear();
    m_form.cmdApply_Click();
    // A form that closed itself shows nothing.
    if (!m_form.isClosed() && !m_form.errorText.isEmpty())
        showError(m_form.errorText);
}

} // namespace corvanet
