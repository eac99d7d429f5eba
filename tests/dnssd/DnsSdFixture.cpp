/*
 * Runs avahi-browse and turns its parseable output into BrowsedService values, picks the instances
 * with one name, makes collision-free service names, and stops the Avahi daemon once the whole
 * test program ends. AvahiBrowse starts the process, waits for it, keeps only the resolved lines,
 * decodes the instance name and splits the quoted TXT strings. The two-argument AvahiBrowse
 * filters that list by decoded name. The AvahiDaemon singleton is shared: DnsSdTest starts it
 * before each test, and the global environment here shuts it down after the last test.
 */
#include "DnsSdFixture.h"

#include <QCoreApplication>
#include <QProcess>
#include <QUuid>

#include <cctype>

namespace testsupport {

namespace {

// avahi-browse -p writes names with "\DDD" (decimal) for special bytes and "\X" for X.
QString unescape(const QString& text)
{
    // Works on raw UTF-8 bytes and decodes only at the end, so a multi-byte character written as
    // several \DDD escapes joins up again. For example, "Bench\0327" becomes "Bench 7".
    QByteArray bytes;
    const QByteArray raw = text.toUtf8();
    for (qsizetype i = 0; i < raw.size(); ++i) {
        // A decimal escape needs three digits after the backslash, and the i + 3 bound keeps raw[i
        // + 3] inside the array.
        if (raw[i] == '\\' && i + 3 < raw.size() && std::isdigit(uchar(raw[i + 1])) && std::isdigit(uchar(raw[i + 2]))
            && std::isdigit(uchar(raw[i + 3]))) {
            bytes.append(char(raw.mid(i + 1, 3).toInt()));
            i += 3;
        } else if (raw[i] == '\\' && i + 1 < raw.size()) {
            // Any other escaped byte is taken as it stands, so "\." gives "." and "\\" gives "\".
            // A lone backslash at the very end falls through and is kept.
            bytes.append(raw[++i]);
        } else {
            bytes.append(raw[i]);
        }
    }
    return QString::fromUtf8(bytes);
}

// The TXT field: "a=b" "c=d", each string quoted.
QList<QByteArray> txtStrings(const QString& field)
{
    QList<QByteArray> strings;
    const QByteArray raw = field.toUtf8();
    qsizetype i = 0;
    // Takes the text between each pair of quotes, so "\"a=b\" \"c=d\"" yields a=b and c=d. An
    // opening quote with no closing quote ends the scan.
    while ((i = raw.indexOf('"', i)) >= 0) {
        const qsizetype close = raw.indexOf('"', i + 1);
        if (close < 0)
            break;
        strings.append(raw.mid(i + 1, close - i - 1));
        i = close + 1;
    }
    return strings;
}

} // namespace

// Matches key plus '=' case-sensitively, so "v" does not match "version=2". The first match wins.
// An absent key and an empty value both return an empty array.
QByteArray BrowsedService::txtValue(const QByteArray& key) const
{
    for (const QByteArray& string : txt)
        if (string.startsWith(key + '='))
            return string.mid(key.size() + 1);
    return {};
}

QList<BrowsedService> AvahiBrowse(const QString& type)
{
    QProcess browse;
    // The flags -r, -t and -p make avahi-browse resolve each instance, exit after the current
    // cache is dumped, and print semicolon-separated fields.
    browse.start(QStringLiteral("avahi-browse"), {QStringLiteral("-rtp"), type});
    // On timeout the test is marked failed, but whatever output was read is still parsed.
    EXPECT_TRUE(browse.waitForFinished(20000)) << "avahi-browse did not finish";
    QList<BrowsedService> services;
    for (const QString& line : QString::fromUtf8(browse.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts)) {
        // =;IFACE;PROTO;NAME;TYPE;DOMAIN;HOST;ADDRESS;PORT;TXT
        const QStringList fields = line.split(u';');
        // Only "=" lines carry an address, port and TXT. "+" (found) and "-" (removed) lines are
        // skipped.
        if (fields.size() < 10 || fields[0] != QLatin1String("="))
            continue;
        BrowsedService service;
        service.interfaceName = fields[1];
        service.name = unescape(fields[3]);
        service.address = fields[7];
        // A non-numeric port reads as 0.
        service.port = quint16(fields[8].toUInt());
        // The TXT field can contain ';', so every field from index 9 on is joined back together.
        service.txt = txtStrings(fields.mid(9).join(u';'));
        services.append(service);
    }
    return services;
}

QList<BrowsedService> AvahiBrowse(const QString& type, const QString& name)
{
    QList<BrowsedService> named;
    for (const BrowsedService& service : AvahiBrowse(type))
        if (service.name == name)
            named.append(service);
    return named;
}

QString UniqueServiceName(const QString& stem)
{
    // Id128 prints 32 hex digits with no braces or dashes, and the first eight are kept, e.g.
    // "bench-3f2a9c01".
    return QStringLiteral("%1-%2").arg(stem, QUuid::createUuid().toString(QUuid::Id128).left(8));
}

namespace {

// Ends the daemons this program started, at its end.
class DaemonsEnd : public testing::Environment {
public:
    void TearDown() override { AvahiDaemon::instance().shutDown(); }
};

// Registering during static initialisation makes gtest own the environment and call TearDown after
// all tests. The pointer exists only so the initialiser runs.
[[maybe_unused]] const testing::Environment* const kDaemonsEnd = testing::AddGlobalTestEnvironment(new DaemonsEnd);

} // namespace

} // namespace testsupport
