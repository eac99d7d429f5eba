// Pelmora, the demo program of the Tarlink control: a splash, a main window, and a client and
// a server console that each host one Tarlink.
#include "Program.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pelmora"));
    // The program ends when the main window closes (or the splash is closed unclicked), not
    // when the splash hands over to the main window.
    QApplication::setQuitOnLastWindowClosed(false);

    pelmora::Program program;
    program.start();
    return app.exec();
}
