#pragma once

#include <QHostAddress>
#include <QMap>
#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;

namespace corvanet {

class ConsoleHost;
class Tarlink;

// Options of "tarlink serve".
struct ServeOptions {
    quint16 listenPort = 1024;
    QString bindAddress; // empty: every address
    QMap<int, QString> comDevices;
    bool verbose = false;
};

// Runs one control in the server role without a display: listens, serves one client at a time,
// listens again when the client goes away, and closes every port on SIGINT or SIGTERM.
class ServeCommand : public QObject {
    Q_OBJECT
public:
    explicit ServeCommand(const ServeOptions& options, QObject* parent = nullptr);
    ~ServeCommand() override;

    // Starts listening; false (with the reason on stderr) when the port cannot be listened on.
    bool start();

private:
    void onSocketState(int state);
    void listenAgain();
    void onSignal();
    QString listenAddress() const;

    ServeOptions m_options;
    std::unique_ptr<ConsoleHost> m_host;
    Tarlink* m_control = nullptr;
    bool m_serving = false;
    QSocketNotifier* m_signalNotifier = nullptr;
};

} // namespace corvanet
