#pragma once

#include "platform/FormModel.h"
#include "corvanet/SettingsList.h"

#include <QList>
#include <QPointer>
#include <QString>

namespace corvanet {

// The "Net Settings" property page (TLNet): edits the five network properties of the first
// control of the property sheet's selection. It reaches the control only through its public
// properties, addressed by name, so what it applies goes through the property setters (which
// store and tell the host). The settings being process-wide, what it applies holds for every
// control in the process.
//
// The host's property sheet calls SelectionChanged when it is given controls, the change
// handlers when a field is edited, and ApplyChanges when the user applies.
class CORVANET_CORE_EXPORT NetSettingsPage : public FormModel {
    Q_OBJECT
public:
    using FormModel::FormModel;

    QString formName() const override { return QStringLiteral("TLNet"); }
    QString caption() const override { return QStringLiteral("Net Settings"); }
    // A page is not run as a window of its own; its sheet ends it.
    void closeBox() override { close(); }

    // The fields, with their design texts until a selection is given: cboTerminalType,
    // txtPortLocal, txtNumConnection (hidden, but loaded and applied), txtPortRemote and
    // txtHostRemote.
#define CORVANET_NET_PAGE_FIELD(Name, PropertyType, Type, SavedDefault, SetProperty, ArgName, PageField, PageText, \
                                PageStep)                                                                          \
    QString PageField = QStringLiteral(PageText);
    CORVANET_SETTINGS(CORVANET_SETTINGS_SKIP, CORVANET_NET_PAGE_FIELD)
#undef CORVANET_NET_PAGE_FIELD

    static QStringList terminalTypeList() { return {QStringLiteral("Server"), QStringLiteral("Client")}; }

    // Reads the first control's TerminalType, PortLocal, NumConnection, PortRemote and
    // HostRemote, in this order, into the fields (numbers as decimal text). A field whose text
    // changes runs its change handler, as a user's edit would. An empty selection changes nothing.
    void SelectionChanged(const QList<QObject*>& selection);

    // Writes the fields' texts into the first control's properties in the same order, each
    // through the property's setter, which converts them as every write to the control is
    // converted. A PortLocal, NumConnection or PortRemote text that is empty or not a number
    // within 32 bits (after rounding, ties to even) ends the apply there: the properties before it are written,
    // those after it are not, and ControlError is thrown with the reason. Nothing selected (or
    // the control gone): nothing happens.
    void ApplyChanges(); // throws ControlError

    // Change handlers of the fields (txtPortLocal_Change ...), and the opening of the TerminalType
    // list: each marks the page changed and does nothing else.
#define CORVANET_NET_PAGE_CHANGE(Name, PropertyType, Type, SavedDefault, SetProperty, ArgName, PageField, ...) \
    void PageField##_Change() { setChanged(true); }
    CORVANET_SETTINGS(CORVANET_SETTINGS_SKIP, CORVANET_NET_PAGE_CHANGE)
#undef CORVANET_NET_PAGE_CHANGE
    void cboTerminalType_DropDown() { setChanged(true); }

    // The changed flag: the page has edits to apply. The page only ever raises it; the
    // property sheet that keeps it lowers it after a successful apply.
    bool isChanged() const { return m_changed; }
    void setChanged(bool changed);

signals:
    void changedFlagChanged(bool changed);

private:
    QList<QPointer<QObject>> m_selection;
    bool m_changed = false;
};

} // namespace corvanet
