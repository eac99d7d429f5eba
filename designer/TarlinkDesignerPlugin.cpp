#include "TarlinkDesignerPlugin.h"

#include "TarlinkTaskMenu.h"

#include "corvanet/TarlinkFace.h"
#include "corvanet/TarlinkWidget.h"

#include <QtDesigner/QDesignerFormEditorInterface>
#include <QtDesigner/QDesignerFormWindowInterface>
#include <QtDesigner/QExtensionManager>

#include <QEvent>
#include <QIcon>
#include <QMetaProperty>

namespace corvanet {

namespace {

// Designer makes widgets for the forms it edits and, through the same plugin, for the preview
// of a form ("Form > Preview", and the pictures of a form it renders) and for the image dragged
// out of the widget box. Only a widget of an edited form lies in a form window; the others are
// made as at run time (hidden), since a preview shows the form as it runs. The dragged image is
// shown as a tool tip window: once its window shows as one, the widget takes its face back.
class DragImageWatch : public QObject {
public:
    DragImageWatch(TarlinkWidget* widget, QWidget* window)
        : QObject(widget)
        , m_widget(widget)
    {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched == m_widget->window()) {
            if (m_widget->window()->windowType() == Qt::ToolTip)
                m_widget->setDesignTime(true);
            watched->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }

private:
    TarlinkWidget* m_widget;
};

} // namespace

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
    // Made by Designer (initialized) for a form it edits: design time.
    const bool onForm = m_initialized && QDesignerFormWindowInterface::findFormWindow(parent);
    auto* widget = new TarlinkWidget(parent, onForm);
    if (m_initialized && !onForm && parent)
        new DragImageWatch(widget, parent->window());
    return widget;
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
