#include "settings/NetSettingsPage.h"

#include "corvanet/ControlError.h"
#include "settings/NetSettings.h"

#include <QVariant>

#include <array>

namespace corvanet {

namespace {

// A field of the page: the field, its property, its change handler.
struct Step {
    QString NetSettingsPage::*field;
    const char* property;
    void (NetSettingsPage::*onChange)();
};

// The page's fields in its working order (TerminalType, PortLocal, NumConnection, PortRemote,
// HostRemote): the order in which it reads and applies them.
std::array<Step, kNetFieldCount> StepsInPageOrder()
{
    std::array<Step, kNetFieldCount> steps {};
#define CORVANET_NET_PAGE_STEP(Name, PropertyType, Type, SavedDefault, SetProperty, ArgName, PageField, PageText, \
                               PageStep)                                                                          \
    steps[PageStep] = {&NetSettingsPage::PageField, #Name, &NetSettingsPage::PageField##_Change};
    CORVANET_SETTINGS(CORVANET_SETTINGS_SKIP, CORVANET_NET_PAGE_STEP)
#undef CORVANET_NET_PAGE_STEP
    return steps;
}

const std::array<Step, kNetFieldCount> kSteps = StepsInPageOrder();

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
