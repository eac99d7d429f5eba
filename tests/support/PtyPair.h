#pragma once

#include <QByteArray>
#include <QString>

namespace testsupport {

// A pseudo-terminal: the slave is a real tty device for the code under test, the master is
// the far end of the "cable" that the test reads and writes. Raw mode, non-blocking master.
class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool isValid() const { return m_master >= 0; }
    QString slavePath() const { return m_slavePath; }
    // The master itself, for a caller that reads and writes it without the Qt event loop
    // (raw mode, non-blocking).
    int masterFd() const { return m_master; }

    // Writes bytes as if the device sent them to the port.
    void writeToPort(const QByteArray& data);
    // Reads what the port has transmitted so far (waits up to timeoutMs for at least
    // `atLeast` bytes, running the Qt event loop meanwhile).
    QByteArray readFromPort(int atLeast = 1, int timeoutMs = 3000);
    // Reads what the port has transmitted so far, without waiting.
    QByteArray readAvailable();
    // Closes the master: the slave hangs up, as a tty does when its device is unplugged.
    void hangUp();

private:
    int m_master = -1;
    int m_slaveKeepOpen = -1; // keeps the slave side alive while the code under test closes it
    QString m_slavePath;
};

} // namespace testsupport
