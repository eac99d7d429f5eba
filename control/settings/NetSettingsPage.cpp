#include "settings/NetSettingsPage.h"

#include "corvanet/ControlError.h"

#include <QMetaProperty>
#include <QVariant>

#include <optional>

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

// The field's text as a value of the property's own type. A whole-number property takes only a
// whole 32-bit number (spaces around it allowed); Qt's own text-to-int conversion would wrap a
// number past 32 bits instead of refusing it. Other properties take the text and convert it
// themselves.
std::optional<QVariant> valueFor(const QObject& control, const char* property, const QString& text)
{
    const QMetaObject* meta = control.metaObject();
    const int index = meta->indexOfProperty(property);
    if (index < 0)
        return std::nullopt;
    if (meta->property(index).metaType().id() == QMetaType::Int) {
        bool ok = false;
        const int number = text.trimmed().toInt(&ok, 10);
        return ok ? std::optional<QVariant>(number) : std::nullopt;
    }
    return QVariant(text);
}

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
        const QString& text = this->*step.field;
        const std::optional<QVariant> value = valueFor(*control, step.property, text);
        if (!value || !control->setProperty(step.property, *value)) {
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
