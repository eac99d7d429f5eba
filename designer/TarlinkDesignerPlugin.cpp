#include "TarlinkDesignerPlugin.h"

#include "TarlinkTaskMenu.h"

#include "corvanet/TarlinkFace.h"
#include "corvanet/TarlinkWidget.h"

#include <QtDesigner/QDesignerFormEditorInterface>
#include <QtDesigner/QExtensionManager>

#include <QIcon>
#include <QMetaProperty>

namespace corvanet {

TarlinkDesignerPlugin::TarlinkDesignerPlugin(QObject* parent)
    : QObject(parent)
{
}

QString TarlinkDesignerPlugin::name() const
{
    return QStringLiteral("corvanet::TarlinkWidget");
}

QString TarlinkDesignerPlugin::group() const
{
    return QStringLiteral("Corvanet");
}

QString TarlinkDesignerPlugin::toolTip() const
{
    return QStringLiteral("Tarlink: serial ports of another computer over TCP/IP");
}

QString TarlinkDesignerPlugin::whatsThis() const
{
    return QStringLiteral("The Tarlink control. Its properties are the per-port serial settings and the "
                          "network settings; its context menu opens the Net Settings and About pages. "
                          "At run time the widget is hidden; reach the control with control().");
}

QString TarlinkDesignerPlugin::includeFile() const
{
    return QStringLiteral("corvanet/TarlinkWidget.h");
}

QIcon TarlinkDesignerPlugin::icon() const
{
    TarlinkFace face(nullptr, true);
    return QIcon(face.pixmap());
}

bool TarlinkDesignerPlugin::isContainer() const
{
    return false;
}

QString TarlinkDesignerPlugin::domXml() const
{
    // Every text property holds a setting (a host name, a speed, data to send), never words for
    // a person: none is marked for translation, so uic writes them as they are.
    QString specifications;
    const QMetaObject& meta = TarlinkWidget::staticMetaObject;
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QMetaProperty property = meta.property(i);
        if (property.metaType().id() != QMetaType::QString)
            continue;
        const bool data = QByteArray(property.name()).startsWith("TxData"); // may hold CR and LF
        specifications += QStringLiteral("    <stringpropertyspecification name=\"%1\" notr=\"true\" type=\"%2\"/>\n")
                              .arg(QLatin1String(property.name()), data ? QStringLiteral("multiline") : QStringLiteral("singleline"));
    }
    return QStringLiteral(R"(<ui language="c++">
 <widget class="corvanet::TarlinkWidget" name="Tarlink1"/>
 <customwidgets>
  <customwidget>
   <class>corvanet::TarlinkWidget</class>
   <extends>QWidget</extends>
   <header location="global">corvanet/TarlinkWidget.h</header>
   <propertyspecifications>
%1   </propertyspecifications>
  </customwidget>
 </customwidgets>
</ui>
)").arg(specifications);
}

QWidget* TarlinkDesignerPlugin::createWidget(QWidget* parent)
{
    return new TarlinkWidget(parent, m_initialized);
}

bool TarlinkDesignerPlugin::isInitialized() const
{
    return m_initialized;
}

void TarlinkDesignerPlugin::initialize(QDesignerFormEditorInterface* core)
{
    // One plugin instance serves every form editor of the process; each gets the task menu once.
    if (!core || m_editors.contains(core))
        return;
    m_editors.append(core);
    if (QExtensionManager* manager = core->extensionManager())
        manager->registerExtensions(new TarlinkTaskMenuFactory(manager), Q_TYPEID(QDesignerTaskMenuExtension));
    m_initialized = true;
}

} // namespace corvanet
