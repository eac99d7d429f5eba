#pragma once

#include "support/AvahiDaemon.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <gtest/gtest.h>

namespace testsupport {

// One service as avahi-browse (a DNS-SD client nobody here wrote) resolved it.
struct BrowsedService {
    QString interfaceName;
    QString name;
    QString address;
    quint16 port = 0;
    QList<QByteArray> txt;

    QByteArray txtValue(const QByteArray& key) const;
};

// "avahi-browse -rtp TYPE": every resolved instance of that type now.
QList<BrowsedService> AvahiBrowse(const QString& type);
// The instances called `name`.
QList<BrowsedService> AvahiBrowse(const QString& type, const QString& name);

// A service name no other test, run or machine uses.
QString UniqueServiceName(const QString& stem);

// Tests that need the Avahi daemon: it runs before each test (started when none does) or the
// test fails saying why.
class DnsSdTest : public testing::Test {
protected:
    void SetUp() override
    {
        QString why;
        ASSERT_TRUE(AvahiDaemon::instance().ensureRunning(&why))
            << "the DNS-SD tests need a running Avahi daemon and system D-Bus: " << why.toStdString();
    }
};

} // namespace testsupport
