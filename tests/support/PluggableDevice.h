#pragma once

#include "support/PtyPair.h"

#include <QFile>
#include <QString>

#include <memory>

namespace testsupport {

// A device reached through a symlink, as /dev/serial/by-id names an adapter: unplugging hangs the
// pty up, plugging in makes a new pty behind the same link.
class PluggableDevice {
public:
    explicit PluggableDevice(const QString& link) : m_link(link) { plugIn(); }

    const QString& link() const { return m_link; }
    PtyPair& pty() { return *m_pty; }
    void unplug() { m_pty->hangUp(); }
    void plugIn()
    {
        m_pty = std::make_unique<PtyPair>();
        QFile::remove(m_link);
        QFile::link(m_pty->slavePath(), m_link);
    }

private:
    QString m_link;
    std::unique_ptr<PtyPair> m_pty;
};

} // namespace testsupport
