#include "TarlinkTaskMenu.h"

#include "corvanet/PropertySheet.h"
#include "corvanet/Tarlink.h"
#include "corvanet/TarlinkWidget.h"

#include <QtDesigner/QDesignerFormWindowCursorInterface>
#include <QtDesigner/QDesignerFormWindowInterface>

#include <QAction>
#include <QTabWidget>

namespace corvanet {

namespace {

// The properties the Net Settings page writes.
constexpr const char* kNetProperties[] = {"TerminalType", "PortLocal", "NumConnection", "PortRemote", "HostRemote"};

} // namespace

TarlinkTaskMenu::TarlinkTaskMenu(TarlinkWidget* widget, QObject* parent)
    : QObject(parent)
    , m_widget(widget)
    , m_netSettings(new QAction(QStringLiteral("Net Settings..."), this))
    , m_about(new QAction(QStringLiteral("About..."), this))
{
    connect(m_netSettings, &QAction::triggered, this, [this] { openSheet(kNetSettingsPage); });
    connect(m_about, &QAction::triggered, this, [this] { openSheet(kAboutPage); });
}

QAction* TarlinkTaskMenu::preferredEditAction() const
{
    return m_netSettings;
}

QList<QAction*> TarlinkTaskMenu::taskActions() const
{
    return {m_netSettings, m_about};
}

void TarlinkTaskMenu::openSheet(int page)
{
    if (!m_widget)
        return;
    QVariantMap before;
    for (const char* name : kNetProperties)
        before.insert(QLatin1String(name), m_widget->property(name));
    // The page edits the control, whose settings every widget shares: it starts from this
    // widget's values.
    m_widget->putOwnValuesInControl();

    PropertySheet sheet(QList<QObject*> {m_widget->control()}, m_widget->window());
    sheet.tabs()->setCurrentIndex(page);
    sheet.exec();
    if (!m_widget) // the form may have closed while the sheet ran
        return;
    // The page wrote the control directly; each value that changed goes to the widget, through
    // Designer when there is a form (so it is marked changed and can be undone).
    QDesignerFormWindowInterface* form = QDesignerFormWindowInterface::findFormWindow(m_widget);
    for (const char* name : kNetProperties) {
        const QVariant now = m_widget->control()->property(name);
        if (now == before.value(QLatin1String(name)))
            continue;
        if (form)
            form->cursor()->setWidgetProperty(m_widget, QLatin1String(name), now);
        else
            m_widget->setProperty(name, now);
    }
}

TarlinkTaskMenuFactory::TarlinkTaskMenuFactory(QExtensionManager* parent)
    : QExtensionFactory(parent)
{
}

QObject* TarlinkTaskMenuFactory::createExtension(QObject* object, const QString& iid, QObject* parent) const
{
    if (iid != Q_TYPEID(QDesignerTaskMenuExtension))
        return nullptr;
    if (auto* widget = qobject_cast<TarlinkWidget*>(object))
        return new TarlinkTaskMenu(widget, parent);
    return nullptr;
}

} // namespace corvanet
