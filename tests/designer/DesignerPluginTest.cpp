// The Qt Designer plugin of the Tarlink control, loaded as QUiLoader loads it and inside Designer
// itself: on the forms it edits, in its preview and in what it drags from the widget box.
#include <QtDesigner/QDesignerFormEditorInterface>
#include <QtDesigner/QDesignerFormWindowInterface>
#include <QtDesigner/QDesignerFormWindowManagerInterface>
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
#include <QImage>
#include <QLineEdit>
#include <QMetaProperty>
#include <QPluginLoader>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QXmlStreamReader>

#include "RealDesigner.h"
#include "support/RowName.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>

namespace {

using testsupport::PrintTo; // gtest prints table rows by name

// The directory the build puts the plugin into. pluginPath() searches it, and each QUiLoader here
// uses it as its only plugin path.
const QString kPluginDir = QStringLiteral(CORVANET_DESIGNER_PLUGIN_DIR);
const QString kWidgetClass = QStringLiteral("corvanet::TarlinkWidget");

QString pluginPath()
{
    // Takes the first *.so in the listing and returns an empty path when there is none, which
    // makes load() in SetUp fail with the loader's error text.
    const QStringList found = QDir(kPluginDir).entryList({QStringLiteral("*.so")}, QDir::Files);
    return found.isEmpty() ? QString() : QDir(kPluginDir).filePath(found.first());
}

// The control a Tarlink widget owns (its child named "Tarlink").
QObject* controlOf(QWidget* widget)
{
    // Only direct children are searched, so a child named Tarlink deeper down is not found; the
    // result is nullptr when the widget has none.
    return widget->findChild<QObject*>(QStringLiteral("Tarlink"), Qt::FindDirectChildrenOnly);
}

// Loads the plugin library before each test. The loader is a member so that it still holds the
// plugin's instance while the test uses plugin.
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

// Checks what Designer shows in its widget box and writes into generated code; domXml must name
// the same class that name() returns.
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
    // With no parent the widget belongs to the unique_ptr, which deletes it at the end of the
    // test.
    std::unique_ptr<QWidget> widget(plugin->createWidget(nullptr));
    ASSERT_NE(widget, nullptr);
    QObject* control = controlOf(widget.get());
    ASSERT_NE(control, nullptr);
    const QMetaObject* meta = widget->metaObject();
    int forwarded = 0;
    // Starting at propertyOffset() skips QWidget's inherited properties, so only the properties
    // the Tarlink widget declares are checked. Each one must be editable in Designer and must
    // match a property of the same name on the control.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        EXPECT_TRUE(property.isDesignable()) << property.name();
        EXPECT_GE(control->metaObject()->indexOfProperty(property.name()), 0) << property.name();
        ++forwarded;
    }
    // 14 per-port families of 16, and the 5 network settings: the control's 229 saved keys.
    EXPECT_EQ(forwarded, 14 * 16 + 5);
}

// One row of the property table: name labels the test through RowName, property is the one that is
// set, and value is written and then read back from both objects.
struct PropertyCase {
    const char* name;
    const char* property;
    QVariant value;
};

class DesignerProperty : public DesignerPlugin, public ::testing::WithParamInterface<PropertyCase> {};

// Reads the value back from the control first, so the edit must have gone past the widget's own
// copy.
TEST_P(DesignerProperty, EditReachesTheControl)
{
    std::unique_ptr<QWidget> widget(plugin->createWidget(nullptr));
    const PropertyCase& row = GetParam();
    // QObject::setProperty returns true only for a declared Q_PROPERTY. A false here means the
    // value landed in a dynamic property of the widget.
    ASSERT_TRUE(widget->setProperty(row.property, row.value));
    EXPECT_EQ(controlOf(widget.get())->property(row.property), row.value);
    EXPECT_EQ(widget->property(row.property), row.value);
}

// The rows mix network settings, which have no suffix, with per-port settings whose suffix is the
// port from 2 to 16, across string, int and bool values.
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
    // A loader of its own, limited to the plugin directory, so that only this build's plugin
    // supplies the class.
    QUiLoader loader;
    loader.clearPluginPaths();
    loader.addPluginPath(kPluginDir);
    QFile file(QStringLiteral(CORVANET_DESIGNER_TEST_DIR "/TarlinkForm.ui"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray formA = file.readAll();
    QByteArray formB = formA;
    // The second form differs from the first only in the value of HostRemote.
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
    // The class is listed only if the plugin in kPluginDir loaded and reported it.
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
    // The expected values are the ones TarlinkForm.ui holds, so they show that the loader passed
    // each saved property through to the control, including a bool and a text ending in a carriage
    // return.
    EXPECT_EQ(control->property("TerminalType").toString(), QStringLiteral("Client"));
    EXPECT_EQ(control->property("PortRemote").toInt(), 2048);
    EXPECT_EQ(control->property("HostRemote").toString(), QStringLiteral("10.1.2.3"));
    EXPECT_EQ(control->property("BitsPerSecond3").toString(), QStringLiteral("19200"));
    EXPECT_EQ(control->property("Parity3").toString(), QStringLiteral("E"));
    EXPECT_EQ(control->property("ComPort2").toInt(), 5);
    EXPECT_TRUE(control->property("RxData1").toBool());
    EXPECT_EQ(control->property("TxData16").toString(), QStringLiteral("AT\r"));
}

// The plugin with Designer running.
class InDesigner : public DesignerPlugin {
protected:
    // The Tarlink widget of that name on the form.
    static QWidget* tarlinkOn(QDesignerFormWindowInterface* form, const char* name)
    {
        // Gives nullptr for a null form, so a failed openForm() can be passed straight in and
        // caught by the caller's ASSERT.
        return form ? form->mainContainer()->findChild<QWidget*>(QLatin1String(name)) : nullptr;
    }

    // Every test shares the same Designer, so closing the forms and previews here keeps windows
    // from one test out of the next.
    void TearDown() override { designer.closeForms(); }

    RealDesigner& designer = RealDesigner::instance();
};

TEST_F(InDesigner, ThePreviewShowsTheFormAsItRuns)
{
    QFile file(QStringLiteral(CORVANET_DESIGNER_TEST_DIR "/TarlinkForm.ui"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QDesignerFormWindowInterface* form = designer.openForm(file.readAll());
    QWidget* edited = tarlinkOn(form, "Tarlink1");
    ASSERT_NE(edited, nullptr);
    // It is visible because openForm() shows the frame that holds the form window.
    EXPECT_TRUE(edited->isVisible()); // on the form being edited the face shows

    // Form > Preview: the control is hidden, with the form's properties.
    QWidget* preview = designer.preview();
    ASSERT_NE(preview, nullptr);
    auto* previewed = preview->findChild<QWidget*>(QStringLiteral("Tarlink1"));
    ASSERT_NE(previewed, nullptr);
    EXPECT_TRUE(previewed->isHidden());
    // The previewed copy is built from the form's .ui, so its control carries the saved host.
    EXPECT_EQ(controlOf(previewed)->property("HostRemote").toString(), QStringLiteral("10.1.2.3"));

    // The picture Designer renders of the form: where the widget lies, only the form's background.
    const QImage picture = designer.core()->formWindowManager()->createPreviewPixmap().toImage();
    const QRect place = edited->geometry();
    // The rectangle is widened by 4 pixels right and down because the background sample is taken
    // from that margin.
    ASSERT_TRUE(picture.rect().contains(place.adjusted(0, 0, 4, 4))) << picture.width() << "x" << picture.height();
    // For example, a widget at (10,10) that is 32x32 has bottomRight (41,41). The sample is then
    // taken at (45,45), and the loops below compare all 1024 pixels of the widget against it.
    const QRgb background = picture.pixel(place.bottomRight() + QPoint(4, 4));
    int painted = 0;
    for (int y = place.top(); y <= place.bottom(); ++y) {
        for (int x = place.left(); x <= place.right(); ++x)
            painted += picture.pixel(x, y) != background;
    }
    // Every pixel of the widget's rectangle that differs from the sample counts, so zero means
    // nothing was painted where the widget lies.
    EXPECT_EQ(painted, 0);
}

// A widget Designer makes outside a form, in a window of the row's kind: the widget box makes the
// image it drags the same way, in a tool tip window; any other window is a preview.
struct MadeOutsideAForm {
    // name labels the row, window is the kind of top-level the holder becomes, and faceShows is
    // the visibility expected for the made widget.
    const char* name;
    Qt::WindowType window;
    bool faceShows;
};

class DesignerOutsideAForm : public InDesigner, public ::testing::WithParamInterface<MadeOutsideAForm> {};

TEST_P(DesignerOutsideAForm, ShowsTheFaceOnlyWhenDragged)
{
    QWidget window;
    // The Tarlink widget is made while window is still an ordinary widget; window owns it and
    // deletes it.
    QWidget* made = plugin->createWidget(&window);
    // Reparenting to nullptr with a window flag turns the holder into a top-level of that kind.
    // setParent hides it, so show() comes after.
    window.setParent(nullptr, GetParam().window);
    window.show();
    EXPECT_EQ(made->isVisible(), GetParam().faceShows);
}

INSTANTIATE_TEST_SUITE_P(Windows, DesignerOutsideAForm,
    ::testing::Values(MadeOutsideAForm {"DraggedFromTheWidgetBox", Qt::ToolTip, true},
                      MadeOutsideAForm {"Preview", Qt::Window, false}),
    testsupport::RowName());

// A form in Designer holding one Tarlink widget: runs the widget's task-menu actions and hands the
// property sheet each opens to inspect() while it is up.
class DesignerTaskMenu : public InDesigner {
protected:
    // Loads the plugin through the base class, then opens a form holding one Tarlink and asks
    // Designer's extension manager for that widget's task menu.
    void SetUp() override
    {
        DesignerPlugin::SetUp();
        form = designer.openForm(RealDesigner::formWithTarlinks({QStringLiteral("Tarlink1")}));
        widget = tarlinkOn(form, "Tarlink1");
        ASSERT_NE(widget, nullptr);
        menu = qt_extension<QDesignerTaskMenuExtension*>(designer.core()->extensionManager(), widget);
        ASSERT_NE(menu, nullptr);
    }

    // Returns the first task action whose text matches exactly, or nullptr when there is none.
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
        // The timer is posted before trigger(). If the action runs its sheet in a nested modal
        // event loop, the timer fires inside that loop while the sheet is active; otherwise seen
        // is still false when trigger() returns.
        QTimer::singleShot(0, [&] {
            auto* sheet = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            // A fatal assertion inside inspect only leaves this lambda, so the sheet is still
            // closed below.
            if (!sheet)
                return;
            seen = true;
            inspect(*sheet);
            // If inspect left the sheet open, it is rejected so that its modal loop ends and
            // trigger() can return.
            if (sheet->isVisible())
                sheet->reject();
        });
        chosen->trigger();
        return seen;
    }

    QDesignerFormWindowInterface* form = nullptr;
    QWidget* widget = nullptr;
    QDesignerTaskMenuExtension* menu = nullptr;
};

TEST_F(DesignerTaskMenu, EachWidgetKeepsItsOwnValuesAtDesignTime)
{
    // Form A holds this fixture's widget; form B is opened beside it.
    widget->setProperty("HostRemote", QStringLiteral("lab-pc"));
    widget->setProperty("PortRemote", 23005);
    // A second form window, opened in the same Designer next to the fixture's form.
    QWidget* other = tarlinkOn(designer.openForm(RealDesigner::formWithTarlinks({QStringLiteral("Tarlink1")})), "Tarlink1");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(widget->property("HostRemote").toString(), QStringLiteral("lab-pc"));
    EXPECT_EQ(widget->property("PortRemote").toInt(), 23005);
    // A new widget starts with an empty host and port 1024, so none of the first widget's values
    // reached it.
    EXPECT_EQ(other->property("HostRemote").toString(), QString());
    EXPECT_EQ(other->property("PortRemote").toInt(), 1024);

    other->setProperty("HostRemote", QStringLiteral("other-pc"));
    other->setProperty("PortRemote", QStringLiteral("4001")); // converted by the control, as at run time
    EXPECT_EQ(widget->property("HostRemote").toString(), QStringLiteral("lab-pc"));
    EXPECT_EQ(other->property("PortRemote"), QVariant(4001));

    // A second widget on the same form, and the page opened on the first, keep them apart too.
    std::unique_ptr<QWidget> second(plugin->createWidget(form->mainContainer()));
    EXPECT_EQ(widget->property("PortRemote").toInt(), 23005);
    ASSERT_TRUE(runWithSheet(QStringLiteral("Net Settings..."), [](QDialog& sheet) {
        auto* host = sheet.findChild<QLineEdit*>(QStringLiteral("txtHostRemote"));
        ASSERT_NE(host, nullptr);
        EXPECT_EQ(host->text(), QStringLiteral("lab-pc")); // the page shows this widget's values
        // Rejecting closes the sheet without writing anything back.
        sheet.reject();
    }));
    EXPECT_EQ(other->property("HostRemote").toString(), QStringLiteral("other-pc"));
    // The widget made after the edits still shows an empty host.
    EXPECT_EQ(second->property("HostRemote").toString(), QString());
}

// Collects every QString property the widget declares and every property that domXml marks
// notr="true"; the two sets must be equal.
TEST_F(DesignerPlugin, NoTextPropertyIsMarkedForTranslation)
{
    std::set<std::string> textProperties;
    const QMetaObject* meta = std::unique_ptr<QWidget>(plugin->createWidget(nullptr))->metaObject();
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        if (meta->property(i).metaType().id() == QMetaType::QString)
            textProperties.insert(meta->property(i).name());
    }
    std::set<std::string> notTranslated;
    // Parses the same XML Designer receives, looking at each stringpropertyspecification element.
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
    // QStringList equality also compares order, so the Net Settings action must come before About.
    EXPECT_EQ(texts, (QStringList {QStringLiteral("Net Settings..."), QStringLiteral("About...")}));
    EXPECT_TRUE(widget->isVisible()); // on a form in Designer the face shows
}

// name labels the row, action is the task-menu text to trigger, and tab is the page title expected
// to be current.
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
        // The first QTabWidget in the sheet is taken as the one holding the pages.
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
    // A known value is set first so that the page's text can be checked against it.
    widget->setProperty("PortRemote", 1024);
    ASSERT_TRUE(runWithSheet(QStringLiteral("Net Settings..."), [](QDialog& sheet) {
        auto* portRemote = sheet.findChild<QLineEdit*>(QStringLiteral("txtPortRemote"));
        ASSERT_NE(portRemote, nullptr);
        EXPECT_EQ(portRemote->text(), QStringLiteral("1024")); // the control's value, not a placeholder
        portRemote->setText(QStringLiteral("4321"));
        auto* buttons = sheet.findChild<QDialogButtonBox*>();
        ASSERT_NE(buttons, nullptr);
        // Clicking OK must write the edited text back to the widget, where it is read as the int
        // 4321.
        buttons->button(QDialogButtonBox::Ok)->click();
    }));
    EXPECT_EQ(widget->property("PortRemote").toInt(), 4321);
}

} // namespace
