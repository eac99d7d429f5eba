#include "settings/NetSettingsPage.h"

#include "corvanet/ControlError.h"

#include <QVariant>

namespace corvanet {

namespace {

// The page's working order: field, property, change handler.
struct Step {
    QString NetSettingsPage::*field;
    const char* property;
    void (NetSettingsPage::*onChange)();
};

const Step kSteps[] = {
    {&NetSettingsPage::cboTerminalType, "TerminalType", &NetSettingsPage::cboTerminalType_Change},
    {&NetSettingsPage::txtPortLocal, "PortLocal", &NetSettingsPage::txtPortLocal_Change},
    {&NetSettingsPage::txtNumConnection, "NumConnection", &NetSettingsPage::txtNumConnection_Change},
    {&NetSettingsPage::txtPortRemote, "PortRemote", &NetSettingsPage::txtPortRemote_Change},
    {&NetSettingsPage::txtHostRemote, "HostRemote", &NetSettingsPage::txtHostRemote_Change},
};

} // namespace

void NetSettingsPage::SelectionChanged(const QList<QObject*>& selection)
{
    m_selection.clear();
    for (QObject* control : selection)
        m_selection.append(control);
    if (selection.isEmpty() || !selection.first())
        return;

    QObject* control = selection.first();
    for (const Step& step : kSteps) {
        const QString text = control->property(step.property).toString();
        if (this->*step.field == text)
            continue;
        this->*step.field = text;
        (this->*step.onChange)();
    }
    emit changed();
}

void NetSettingsPage::ApplyChanges()
{
    QObject* control = m_selection.isEmpty() ? nullptr : m_selection.first().data();
    if (!control)
        return;

    for (const Step& step : kSteps) {
        // The text goes to the property as it stands: the control converts it the way it
        // converts every value (a PortLocal of "1e3" is 1000, "abc" is refused).
        const QString& text = this->*step.field;
        if (!control->setProperty(step.property, text)) {
            throw ControlError(QStringLiteral("Invalid property value: %1 cannot be \"%2\".")
                                   .arg(QLatin1String(step.property), text)
                                   .toStdString());
        }
    }
}

void NetSettingsPage::setChanged(bool changed)
{
    if (m_changed == changed)
        return;
    m_changed = changed;
    emit changedFlagChanged(changed);
}

} // namespace corvanet
