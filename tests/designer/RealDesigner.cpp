/*
 * Builds a working Qt Designer form editor inside the test process and opens .ui text in it.
 * instance() creates the single RealDesigner on its first call, and a global gtest environment
 * deletes it after the last test. The constructor points XDG_CONFIG_HOME at a temporary folder,
 * makes the plugin folder reachable through the library paths, and then creates the form editor
 * and hangs Designer's tool windows and integration on it. openForm() places each form window in a
 * frame that it tracks. closeForms() closes all previews and then deletes those frames, and
 * preview() picks out the window that Designer's preview action opens.
 */
#include "RealDesigner.h"

#include <QtDesigner/QDesignerActionEditorInterface>
#include <QtDesigner/QDesignerComponents>
#include <QtDesigner/QDesignerFormEditorInterface>
#include <QtDesigner/QDesignerFormWindowInterface>
#include <QtDesigner/QDesignerFormWindowManagerInterface>
#include <QtDesigner/QDesignerIntegration>
#include <QtDesigner/QDesignerObjectInspectorInterface>
#include <QtDesigner/QDesignerPropertyEditorInterface>
#include <QtDesigner/QDesignerWidgetBoxInterface>

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QVBoxLayout>

#include <utility>

#include <gtest/gtest.h>

namespace {

// The single RealDesigner, created by instance() and deleted by EndDesigner.
RealDesigner* g_designer = nullptr;

// Ends Designer after the last test, while the application still runs.
class EndDesigner : public testing::Environment {
public:
    void TearDown() override
    {
        delete g_designer;
        g_designer = nullptr;
    }
};

// Registered during static initialization, so gtest runs its TearDown after all tests and before
// main returns.
[[maybe_unused]] testing::Environment* const kEndDesigner = testing::AddGlobalTestEnvironment(new EndDesigner);

} // namespace

RealDesigner& RealDesigner::instance()
{
    if (!g_designer)
        g_designer = new RealDesigner;
    return *g_designer;
}

RealDesigner::RealDesigner()
    : m_configHome(qgetenv("XDG_CONFIG_HOME"))
{
    // Designer's settings are written into the temporary folder, which is removed together with
    // the object.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_settings.path()));
    // Designer looks for plugins in <library path>/designer.
    QCoreApplication::addLibraryPath(QFileInfo(QStringLiteral(CORVANET_DESIGNER_PLUGIN_DIR)).path());
    QDesignerComponents::initializeResources();
    m_core = QDesignerComponents::createFormEditor(nullptr);
    auto* widgetBox = QDesignerComponents::createWidgetBox(m_core, nullptr);
    m_core->setWidgetBox(widgetBox);
    m_widgetBox = widgetBox;
    QDesignerComponents::createTaskMenu(m_core, m_core);
    // Plugins are initialized after the widget box and task menu exist, and before the editors
    // that show their properties.
    QDesignerComponents::initializePlugins(m_core);
    auto* propertyEditor = QDesignerComponents::createPropertyEditor(m_core, nullptr);
    m_core->setPropertyEditor(propertyEditor);
    m_propertyEditor = propertyEditor;
    auto* objectInspector = QDesignerComponents::createObjectInspector(m_core, nullptr);
    m_core->setObjectInspector(objectInspector);
    m_objectInspector = objectInspector;
    auto* actionEditor = QDesignerComponents::createActionEditor(m_core, nullptr);
    m_core->setActionEditor(actionEditor);
    m_actionEditor = actionEditor;
    new QDesignerIntegration(m_core, m_core);
}

RealDesigner::~RealDesigner()
{
    closeForms();
    // The tool windows are deleted before m_core, the form editor they were attached to.
    delete m_propertyEditor;
    delete m_objectInspector;
    delete m_actionEditor;
    delete m_widgetBox;
    delete m_core;
    // A null value means the variable was unset before construction, so it is removed again rather
    // than set empty.
    if (m_configHome.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", m_configHome);
}

void RealDesigner::closeForms()
{
    m_core->formWindowManager()->closeAllPreviews(); // as Designer does before a form goes
    // std::exchange empties m_frames before the deletes. A frame deleted elsewhere comes back from
    // its QPointer as nullptr, and deleting that does nothing.
    for (const QPointer<QWidget>& frame : std::exchange(m_frames, {}))
        delete frame.data();
}

QDesignerFormWindowInterface* RealDesigner::openForm(const QByteArray& ui)
{
    // A form window lies in a frame of Designer's, as in its window of each form.
    auto* frame = new QWidget;
    // The frame stays in m_frames even when setContents() fails, so closeForms() still deletes it.
    m_frames << frame;
    QDesignerFormWindowManagerInterface* manager = m_core->formWindowManager();
    QDesignerFormWindowInterface* form = manager->createFormWindow(frame);
    (new QVBoxLayout(frame))->addWidget(form);
    // QBuffer needs a writable array, so the const input is copied.
    QByteArray text = ui;
    QBuffer buffer(&text);
    buffer.open(QIODevice::ReadOnly);
    if (!form->setContents(&buffer))
        return nullptr;
    manager->setActiveFormWindow(form);
    frame->show();
    return form;
}

QByteArray RealDesigner::formWithTarlinks(const QStringList& names)
{
    QByteArray ui = R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0">
 <class>Form</class>
 <widget class="QWidget" name="Form">
  <property name="geometry"><rect><x>0</x><y>0</y><width>200</width><height>100</height></rect></property>
)";
    // Each widget is placed 40 pixels right of the previous one; two names give x of 10 and 50.
    int x = 10;
    for (const QString& name : names) {
        ui += QStringLiteral(R"(  <widget class="corvanet::TarlinkWidget" name="%1">
   <property name="geometry"><rect><x>%2</x><y>10</y><width>32</width><height>32</height></rect></property>
  </widget>
)").arg(name).arg(x).toUtf8();
        x += 40;
    }
    ui += R"( </widget>
 <customwidgets>
  <customwidget>
   <class>corvanet::TarlinkWidget</class>
   <extends>QWidget</extends>
   <header location="global">corvanet/TarlinkWidget.h</header>
  </customwidget>
 </customwidgets>
</ui>
)";
    return ui;
}

QWidget* RealDesigner::preview()
{
    QDesignerFormWindowInterface* form = m_core->formWindowManager()->activeFormWindow();
    if (!form)
        return nullptr;
    // The windows already open are recorded so that only a window opened by the preview action can
    // match.
    const QWidgetList before = QApplication::topLevelWidgets();
    m_core->formWindowManager()->action(QDesignerFormWindowManagerInterface::DefaultPreviewAction)->trigger();
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // A preview window carries the form's main container name; windows that are new but hidden
        // or named differently are skipped.
        if (!before.contains(window) && window->isVisible()
            && window->objectName() == form->mainContainer()->objectName())
            return window;
    }
    return nullptr;
}
