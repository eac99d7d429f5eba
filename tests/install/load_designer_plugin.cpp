// Loads the installed Qt Designer plugin as Designer does: by its path, through QPluginLoader, in
// a program that does not link the Corvanet libraries. The plugin must find libCorvanetWidgets.so.1
// (and it libCorvanetCore.so.1) through its own RUNPATH, in the prefix it was installed into.
// usage: load_designer_plugin PLUGIN_FILE PREFIX
#include <QApplication>
#include <QFile>
#include <QPluginLoader>
#include <QWidget>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>

#include <cstdio>

namespace {

// The file a loaded library was mapped from, by its SONAME ("" when it is not loaded). The map
// names the file the link points at (libCorvanetCore.so.1 -> libCorvanetCore.so.1.0.0).
QString loadedFrom(const QString& library)
{
    QFile maps("/proc/self/maps");
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const qsizetype slash = line.indexOf('/');
        if (slash >= 0 && line.contains("/" + library.toUtf8()))
            return QString::fromUtf8(line.mid(slash));
    }
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: load_designer_plugin PLUGIN_FILE PREFIX\n");
        return 2;
    }
    QApplication app(argc, argv);
    const QString prefix = QString::fromLocal8Bit(argv[2]);
    QPluginLoader loader(QString::fromLocal8Bit(argv[1]));
    if (!loader.load()) {
        std::fprintf(stderr, "the plugin does not load: %s\n", qPrintable(loader.errorString()));
        return 1;
    }
    auto* plugin = qobject_cast<QDesignerCustomWidgetInterface*>(loader.instance());
    if (!plugin) {
        std::fprintf(stderr, "the plugin is no Designer custom widget\n");
        return 1;
    }
    QWidget* widget = plugin->createWidget(nullptr);
    if (plugin->name() != "corvanet::TarlinkWidget" || !widget || !widget->inherits("corvanet::TarlinkWidget")) {
        std::fprintf(stderr, "the plugin made %s, not a corvanet::TarlinkWidget\n", qPrintable(plugin->name()));
        return 1;
    }
    delete widget;
    for (const QString library : {"libCorvanetWidgets.so.1", "libCorvanetCore.so.1"}) {
        const QString path = loadedFrom(library);
        std::printf("%s -> %s\n", qPrintable(library), qPrintable(path));
        if (!path.startsWith(prefix + "/")) {
            std::fprintf(stderr, "%s does not come from the prefix %s\n", qPrintable(library), qPrintable(prefix));
            return 1;
        }
    }
    return 0;
}
