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

    PropertySheet sheet(QList<QObject*> {m_widget->control()}, m_widget->window());
    sheet.tabs()->setCurrentIndex(page);
    sheet.exec();
    if (!m_widget) // the form may have closed while the sheet ran
        return;

    // The page wrote the control directly; tell Designer about each value that changed.
    QDesignerFormWindowInterface* form = QDesignerFormWindowInterface::findFormWindow(m_widget);
    for (const char* name : kNetProperties) {
        const QVariant now = m_widget->property(name);
        if (form && now != before.value(QLatin1String(name))) {
            m_widget->setProperty(name, before.value(QLatin1String(name)));
            form->cursor()->setWidgetProperty(m_widget, QLatin1String(name), now);
        }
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
