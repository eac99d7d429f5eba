// A small terminal: what you type goes to a serial port, what the port receives is printed.
// The same code runs on a local port (QSerialPort) or a remote one (corvanet::RemoteSerialPort):
//
//   corvanet-terminal /dev/ttyUSB0                          a local port
//   corvanet-terminal --remote tarlink://bench:1024/COM3   a port of a computer running tarlink serve
//
// Options: --baud N (default 9600). Exits 0 at the end of input, 1 when the port cannot be
// opened or fails.
#include <corvanet/RemoteSerialPort.h>

#include <QCoreApplication>
#include <QSerialPort>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

namespace {

// Runs the terminal on any port type with QSerialPort's members.
template <typename Port>
int runTerminal(Port& port, qint32 baud)
{
    port.setBaudRate(baud);
    if (!port.open(QIODevice::ReadWrite)) {
        std::fprintf(stderr, "cannot open %s: %s\n", qPrintable(port.portName()), qPrintable(port.errorString()));
        return 1;
    }
    QObject::connect(&port, &QIODevice::readyRead, [&port] {
        const QByteArray data = port.readAll();
        std::fwrite(data.constData(), 1, size_t(data.size()), stdout);
        std::fflush(stdout);
    });
    QObject::connect(&port, &Port::errorOccurred, [&port](QSerialPort::SerialPortError error) {
        if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError)
            return;
        std::fprintf(stderr, "%s: %s\n", qPrintable(port.portName()), qPrintable(port.errorString()));
        if (error == QSerialPort::ResourceError)
            QCoreApplication::exit(1);
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&port, &input] {
        char buffer[4096];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            input.setEnabled(false);
            port.waitForBytesWritten(2000);
            QCoreApplication::exit(0);
            return;
        }
        port.write(buffer, count);
    });
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    const bool remote = arguments.removeAll(QStringLiteral("--remote")) > 0;
    qint32 baud = 9600;
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--baud")); at >= 0 && at + 1 < arguments.size()) {
        baud = arguments.at(at + 1).toInt();
        arguments.remove(at, 2);
    }
    if (arguments.size() != 1 || baud <= 0) {
        std::fprintf(stderr, "usage: corvanet-terminal [--remote] [--baud N] PORT\n");
        return 2;
    }
    if (remote) {
        corvanet::RemoteSerialPort port(arguments.first());
        return runTerminal(port, baud);
    }
    QSerialPort port(arguments.first());
    return runTerminal(port, baud);
}
