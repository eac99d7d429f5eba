#pragma once

#include "corvanet/Host.h"

#include <QString>

namespace pelmora {

// The host of the client console's control. What a server tells names a remote port by its
// index ("COM3 (port 0) lost its device ..."), where the console shows its two ports as the
// frames "1st PORT" and "2nd PORT": the control's messages reach the person in the console's
// words. Everything else goes to the console's host unchanged.
class ConsolePortNames : public corvanet::Host {
public:
    explicit ConsolePortNames(corvanet::Host& consoleHost) : m_consoleHost(consoleHost) {}

    int messageBox(const QString& text, int style = ButtonsOk, const QString& title = {}) override;
    void propertyChanged(QObject* control, const QString& name) override;
    bool runModalForm(corvanet::FormModel& form) override;
    void processPendingEvents() override;

    // The text with "(port 0)" said as "(1st PORT)" and "(port 1)" as "(2nd PORT)".
    static QString inConsoleWords(QString text);

private:
    corvanet::Host& m_consoleHost;
};

} // namespace pelmora
