// The Qt Designer plugin of the Tarlink control, loaded as Designer and QUiLoader load it.
#include <QtDesigner/QDesignerFormEditorInterface>
#include <QtDesigner/QDesignerTaskMenuExtension>
#include <QtDesigner/QExtensionManager>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>
#include <QtUiTools/QUiLoader>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMetaProperty>
#include <QPluginLoader>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QXmlStreamReader>

#include "support/RowName.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>

namespace {

using testsupport::PrintTo; // gtest prints table rows by name

const QString kPluginDir = QStringLiteral(CORVANET_DESIGNER_PLUGIN_DIR);
const QString kWidgetClass = QStringLiteral("corvanet::TarlinkWidget");

QString pluginPath()
{
    const QStringList found = QDir(kPluginDir).entryList({QStringLiteral("*.so")}, QDir::Files);
    return found.isEmpty() ? QString() : QDir(kPluginDir).filePath(found.first());
}

// The control a Tarlink widget owns (its child named "Tarlink").
QObject* controlOf(QWidget* widget)
{
    return widget->findChild<QObject*>(QStringLiteral("Tarlink"), Qt::FindDirectChildrenOnly);
}

class DesignerPlugin : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_loader.setFileName(pluginPath());
        ASSERT_TRUE(m_loader.load()) << qPrintable(m_loader.errorString());
        plugin = qobject_cast<QDesignerCustomWidgetInterface*>(m_loader.instance());
        ASSERT_NE(plugin, nullptr);
    }

    QPluginLoader m_loader;
    QDesignerCustomWidgetInterface* plugin = nullptr;
};

TEST_F(DesignerPlugin, DescribesTheWidgetForTheWidgetBox)
{
    EXPECT_EQ(plugin->name(), kWidgetClass);
    EXPECT_EQ(plugin->group(), QStringLiteral("Corvanet"));
    EXPECT_EQ(plugin->includeFile(), QStringLiteral("corvanet/TarlinkWidget.h"));
    EXPECT_FALSE(plugin->isContainer());
    EXPECT_FALSE(plugin->icon().isNull());
    EXPECT_TRUE(plugin->domXml().contains(QStringLiteral("class=\"corvanet::TarlinkWidget\"")));
}

TEST_F(DesignerPlugin, WidgetShowsEverySavedPropertyOfTheControl)
{
    std::unique_ptr<QWidget> widget(plugin->createWidget(nullptr));
    ASSERT_NE(widget, nullptr);
    QObject* control = controlOf(widget.get());
    ASSERT_NE(control, nullptr);
    const QMetaObject* meta = widget->metaObject();
    int forwarded = 0;
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        EXPECT_TRUE(property.isDesignable()) << property.name();
        EXPECT_GE(control->metaObject()->indexOfProperty(property.name()), 0) << property.name();
        ++forwarded;
    }
    // 14 per-port families of 16, and the 5 network settings: the control's 229 saved keys.
    EXPECT_EQ(forwarded, 14 * 16 + 5);
}

struct PropertyCase {
    const char* name;
    const char* property;
    QVariant value;
};

class DesignerProperty : public DesignerPlugin, public ::testing::WithParamInterface<PropertyCase> {};

TEST_P(DesignerProperty, EditReachesTheControl)
{
    std::unique_ptr<QWidget> widget(plugin->createWidget(nullptr));
    const PropertyCase& row = GetParam();
    ASSERT_TRUE(widget->setProperty(row.property, row.value));
    EXPECT_EQ(controlOf(widget.get())->property(row.property), row.value);
    EXPECT_EQ(widget->property(row.property), row.value);
}

INSTANTIATE_TEST_SUITE_P(Properties, DesignerProperty,
    ::testing::Values(PropertyCase {"TerminalType", "TerminalType", QStringLiteral("Client")},
                      PropertyCase {"PortLocal", "PortLocal", 4001},
                      PropertyCase {"HostRemote", "HostRemote", QStringLiteral("host.example")},
                      PropertyCase {"BitsPerSecond16", "BitsPerSecond16", QStringLiteral("115200")},
                      PropertyCase {"ComPort7", "ComPort7", 12},
                      PropertyCase {"SetDTR4", "SetDTR4", true},
                      PropertyCase {"TxData2", "TxData2", QStringLiteral("AT\r\n")}),
    testsupport::RowName());

TEST(DesignerForm, AtRunTimeTheLastFormLoadedHolds)
{
    QUiLoader loader;
    loader.clearPluginPaths();
    loader.addPluginPath(kPluginDir);
    QFile file(QStringLiteral(CORVANET_DESIGNER_TEST_DIR "/TarlinkForm.ui"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray formA = file.readAll();
    QByteArray formB = formA;
    formB.replace("10.1.2.3", "other-pc");
    QBuffer bufferA(const_cast<QByteArray*>(&formA));
    QBuffer bufferB(&formB);
    std::unique_ptr<QWidget> a(loader.load(&bufferA));
    std::unique_ptr<QWidget> b(loader.load(&bufferB));
    ASSERT_TRUE(a && b) << qPrintable(loader.errorString());
    // The control's settings are process-wide: both controls show what was loaded last.
    EXPECT_EQ(controlOf(a->findChild<QWidget*>(QStringLiteral("Tarlink1")))->property("HostRemote").toString(),
              QStringLiteral("other-pc"));
    EXPECT_EQ(controlOf(b->findChild<QWidget*>(QStringLiteral("Tarlink1")))->property("HostRemote").toString(),
              QStringLiteral("other-pc"));
}

TEST(DesignerForm, UiFileCreatesTheHiddenControlWithItsProperties)
{
    QUiLoader loader;
    loader.clearPluginPaths();
    loader.addPluginPath(kPluginDir);
    ASSERT_TRUE(loader.availableWidgets().contains(kWidgetClass));

    QFile file(QStringLiteral(CORVANET_DESIGNER_TEST_DIR "/TarlinkForm.ui"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    std::unique_ptr<QWidget> form(loader.load(&file));
    ASSERT_NE(form, nullptr) << qPrintable(loader.errorString());
    form->show();

    auto* widget = form->findChild<QWidget*>(QStringLiteral("Tarlink1"));
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(QString::fromLatin1(widget->metaObject()->className()), kWidgetClass);
    EXPECT_TRUE(widget->isHidden()); // at run time the control has no face

    QObject* control = controlOf(widget);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->property("TerminalType").toString(), QStringLiteral("Client"));
    EXPECT_EQ(control->property("PortRemote").toInt(), 2048);
    EXPECT_EQ(control->property("HostRemote").toString(), QStringLiteral("10.1.2.3"));
    EXPECT_EQ(control->property("BitsPerSecond3").toString(), QStringLiteral("19200"));
    EXPECT_EQ(control->property("Parity3").toString(), QStringLiteral("E"));
    EXPECT_EQ(control->property("ComPort2").toInt(), 5);
    EXPECT_TRUE(control->property("RxData1").toBool());
    EXPECT_EQ(control->property("TxData16").toString(), QStringLiteral("AT\r"));
}

// The part of Designer a plugin talks to: a form editor with its extension manager.
class FormEditor : public QDesignerFormEditorInterface {
public:
    FormEditor() { setExtensionManager(new QExtensionManager(this)); }
};

// Runs the task-menu action and hands the property sheet it opens to inspect() while it is up.
class DesignerTaskMenu : public DesignerPlugin {
protected:
    void SetUp() override
    {
        DesignerPlugin::SetUp();
        plugin->initialize(&core);
        widget.reset(plugin->createWidget(&form));
        menu = qt_extension<QDesignerTaskMenuExtension*>(core.extensionManager(), widget.get());
        ASSERT_NE(menu, nullptr);
    }

    QAction* action(const QString& text) const
    {
        for (QAction* candidate : menu->taskActions()) {
            if (candidate->text() == text)
                return candidate;
        }
        return nullptr;
    }

    // Triggers the action; returns false when no modal sheet came up.
    bool runWithSheet(const QString& actionText, const std::function<void(QDialog&)>& inspect)
    {
        QAction* chosen = action(actionText);
        if (!chosen)
            return false;
        bool seen = false;
        QTimer::singleShot(0, [&] {
            auto* sheet = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!sheet)
                return;
            seen = true;
            inspect(*sheet);
            if (sheet->isVisible())
                sheet->reject();
        });
        chosen->trigger();
        return seen;
    }

    FormEditor core;
    QWidget form;
    std::unique_ptr<QWidget> widget;
    QDesignerTaskMenuExtension* menu = nullptr;
};

TEST_F(DesignerTaskMenu, EachWidgetKeepsItsOwnValuesAtDesignTime)
{
    // Form A holds this fixture's widget; form B is opened beside it.
    widget->setProperty("HostRemote", QStringLiteral("lab-pc"));
    widget->setProperty("PortRemote", 23005);
    QWidget otherForm;
    std::unique_ptr<QWidget> other(plugin->createWidget(&otherForm));
    EXPECT_EQ(widget->property("HostRemote").toString(), QStringLiteral("lab-pc"));
    EXPECT_EQ(widget->property("PortRemote").toInt(), 23005);
    EXPECT_EQ(other->property("HostRemote").toString(), QString());
    EXPECT_EQ(other->property("PortRemote").toInt(), 1024);

    other->setProperty("HostRemote", QStringLiteral("other-pc"));
    other->setProperty("PortRemote", QStringLiteral("4001")); // converted by the control, as at run time
    EXPECT_EQ(widget->property("HostRemote").toString(), QStringLiteral("lab-pc"));
    EXPECT_EQ(other->property("PortRemote"), QVariant(4001));

    // A second widget on the same form, and the page opened on the first, keep them apart too.
    std::unique_ptr<QWidget> second(plugin->createWidget(&form));
    EXPECT_EQ(widget->property("PortRemote").toInt(), 23005);
    ASSERT_TRUE(runWithSheet(QStringLiteral("Net Settings..."), [](QDialog& sheet) {
        auto* host = sheet.findChild<QLineEdit*>(QStringLiteral("txtHostRemote"));
        ASSERT_NE(host, nullptr);
        EXPECT_EQ(host->text(), QStringLiteral("lab-pc")); // the page shows this widget's values
        sheet.reject();
    }));
    EXPECT_EQ(other->property("HostRemote").toString(), QStringLiteral("other-pc"));
    EXPECT_EQ(second->property("HostRemote").toString(), QString());
}

TEST_F(DesignerPlugin, NoTextPropertyIsMarkedForTranslation)
{
    std::set<std::string> textProperties;
    const QMetaObject* meta = std::unique_ptr<QWidget>(plugin->createWidget(nullptr))->metaObject();
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        if (meta->property(i).metaType().id() == QMetaType::QString)
            textProperties.insert(meta->property(i).name());
    }
    std::set<std::string> notTranslated;
    QXmlStreamReader xml(plugin->domXml());
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("stringpropertyspecification")
            && xml.attributes().value(QLatin1String("notr")) == QLatin1String("true"))
            notTranslated.insert(xml.attributes().value(QLatin1String("name")).toString().toStdString());
    }
    ASSERT_FALSE(xml.hasError()) << qPrintable(xml.errorString());
    EXPECT_EQ(textProperties.size(), 6u * 16 + 2); // six text families of 16, HostRemote, TerminalType
    EXPECT_EQ(notTranslated, textProperties);
}

TEST_F(DesignerTaskMenu, OffersTheTwoPropertyPages)
{
    QStringList texts;
    for (QAction* a : menu->taskActions())
        texts << a->text();
    EXPECT_EQ(texts, (QStringList {QStringLiteral("Net Settings..."), QStringLiteral("About...")}));
    EXPECT_FALSE(widget->isHidden()); // on a form in Designer the face shows
}

struct PageCase {
    const char* name;
    const char* action;
    const char* tab;
};

class DesignerTaskMenuPage : public DesignerTaskMenu, public ::testing::WithParamInterface<PageCase> {};

TEST_P(DesignerTaskMenuPage, OpensTheSheetOnItsPage)
{
    QString shown;
    ASSERT_TRUE(runWithSheet(QLatin1String(GetParam().action), [&](QDialog& sheet) {
        auto* tabs = sheet.findChild<QTabWidget*>();
        ASSERT_NE(tabs, nullptr);
        shown = tabs->tabText(tabs->currentIndex());
    }));
    EXPECT_EQ(shown, QLatin1String(GetParam().tab));
}

INSTANTIATE_TEST_SUITE_P(Pages, DesignerTaskMenuPage,
    ::testing::Values(PageCase {"NetSettings", "Net Settings...", "Net Settings"},
                      PageCase {"About", "About...", "About"}),
    testsupport::RowName());

TEST_F(DesignerTaskMenu, NetSettingsPageWritesTheWidgetsProperties)
{
    widget->setProperty("PortRemote", 1024);
    ASSERT_TRUE(runWithSheet(QStringLiteral("Net Settings..."), [](QDialog& sheet) {
        auto* portRemote = sheet.findChild<QLineEdit*>(QStringLiteral("txtPortRemote"));
        ASSERT_NE(portRemote, nullptr);
        EXPECT_EQ(portRemote->text(), QStringLiteral("1024")); // the control's value, not a placeholder
        portRemote->setText(QStringLiteral("4321"));
        auto* buttons = sheet.findChild<QDialogButtonBox*>();
        ASSERT_NE(buttons, nullptr);
        buttons->button(QDialogButtonBox::Ok)->click();
    }));
    EXPECT_EQ(widget->property("PortRemote").toInt(), 4321);
}

} // namespace
