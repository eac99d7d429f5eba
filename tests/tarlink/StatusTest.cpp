// "tarlink serve --status": the operator's view over HTTP, checked with the real parts an operator
// uses. A real serve process carries a transfer between a wire client and a pty; then promtool
// checks /metrics, a real Prometheus server scrapes it, a headless Chromium renders the page, and
// plain sockets try the wrong methods, paths, peers and protocols.

#include "support/PluggableDevice.h"
#include "support/PtyPair.h"
#include "support/RawConnection.h"
#include "support/RowName.h"
#include "support/TarlinkProcess.h"
#include "support/TestCertificates.h"
#include "support/Wait.h"
#include "support/WirePeer.h"

#include "protocol/Catalogue.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QSysInfo>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace corvanet::protocol;
using testsupport::PluggableDevice;
using testsupport::PrintTo; // gtest prints table rows by name
using testsupport::PtyPair;
using testsupport::TarlinkProcess;
using testsupport::TestCertificates;
using testsupport::waitUntil;
using testsupport::WirePeer;

const QByteArray kToDevice = "ATZ\r\nhello device\r\n";      // 19 bytes
const QByteArray kFromDevice = "OK\r\nhello from the device"; // 25 bytes

struct HttpReply {
    int status = 0; // 0: no HTTP answer at all
    QByteArray head;
    QByteArray body;

    QByteArray header(const QByteArray& name) const
    {
        for (const QByteArray& line : head.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
                return line.mid(colon + 1).trimmed();
        }
        return {};
    }
};

// One HTTP/1.1 request over a connection of its own; the reply is read up to its Content-Length
// (or until the server closes).
HttpReply Request(QTcpSocket& socket, quint16 port, const QByteArray& method, const QByteArray& path)
{
    HttpReply reply;
    if (!socket.waitForConnected(5000))
        return reply;
    if (auto* secure = qobject_cast<QSslSocket*>(&socket); secure && !secure->waitForEncrypted(5000))
        return reply;
    socket.write(method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
                 + "\r\nConnection: close\r\n\r\n");
    QByteArray all;
    const auto complete = [&] {
        const qsizetype end = all.indexOf("\r\n\r\n");
        if (end < 0)
            return false;
        reply.head = all.left(end);
        const QByteArray length = reply.header("Content-Length");
        return !length.isEmpty() && all.size() - end - 4 >= length.toLongLong();
    };
    while (!complete() && socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
        all += socket.readAll();
    all += socket.readAll();
    const qsizetype end = all.indexOf("\r\n\r\n");
    if (!all.startsWith("HTTP/1.") || end < 0)
        return HttpReply {};
    reply.status = all.mid(9, 3).toInt();
    reply.head = all.left(end);
    reply.body = all.mid(end + 4);
    return reply;
}

HttpReply Http(quint16 port, const QByteArray& method, const QByteArray& path)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return Request(socket, port, method, path);
}

HttpReply Https(quint16 port, const QByteArray& path)
{
    QSslSocket socket;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(QSslCertificate::fromPath(TestCertificates::instance().pem(QStringLiteral("ca"))));
    socket.setSslConfiguration(configuration);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    return Request(socket, port, "GET", path);
}

// Runs a program to its end (bounded); its stdout, stderr and exit code.
struct Ran {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};
Ran RunProgram(const QString& program, const QStringList& arguments, const QByteArray& input = {}, int timeoutMs = 60000)
{
    QProcess process;
    process.start(program, arguments);
    Ran ran;
    if (!process.waitForStarted(10000)) {
        ran.err = program.toUtf8() + " did not start";
        return ran;
    }
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs))
        process.kill();
    process.waitForFinished(5000);
    ran.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    ran.out = process.readAllStandardOutput();
    ran.err = process.readAllStandardError();
    return ran;
}

// Headless Chromium run to its end. The browser itself now and then crashes at start in a
// container (seen once in many runs, before it loaded anything): such a start is tried again,
// twice at most; any other outcome counts.
Ran RunChromium(const QStringList& arguments)
{
    Ran ran;
    for (int attempt = 0; attempt < 3; ++attempt) {
        ran = RunProgram(QStringLiteral("chromium"), arguments);
        if (ran.exitCode != -1)
            break;
    }
    return ran;
}

// What the first cell with this data-label holds, as markup; empty when there is none.
QString CellHtml(const QString& page, const char* label)
{
    const QRegularExpression cell(QStringLiteral("<td data-label=\"%1\"[^>]*>(.*?)</td>").arg(QRegularExpression::escape(QLatin1String(label))));
    return cell.match(page).captured(1);
}

// Markup as the text a person reads: no tags, and the entities a browser writes back in a
// dump of the page turned into their characters.
QString TextOf(const QString& markup)
{
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    QString text = markup;
    text.remove(tag);
    text.replace(QStringLiteral("&nbsp;"), QStringLiteral("\u00A0"));
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    text.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return text;
}

QString CellText(const QString& page, const char* label)
{
    return TextOf(CellHtml(page, label));
}

// Runs promtool's unit tests of the alert rules shipped for operators (packaging/
// tarlink-alerts.yml): `tests` is the YAML of the tests, as they stand under "tests:".
Ran TestAlertRules(const QString& tests)
{
    QTemporaryDir folder;
    QFile file(folder.filePath(QStringLiteral("alerts-test.yml")));
    if (!file.open(QIODevice::WriteOnly))
        return Ran {-1, {}, "cannot write " + file.fileName().toUtf8()};
    file.write(QStringLiteral("rule_files:\n  - %1\nevaluation_interval: 1m\ntests:\n%2")
                   .arg(QStringLiteral(TARLINK_ALERT_RULES), tests)
                   .toUtf8());
    file.close();
    return RunProgram(QStringLiteral("promtool"), {QStringLiteral("test"), QStringLiteral("rules"), file.fileName()});
}

// The samples of a /metrics answer as promtool's input series: scraped by the job "tarlink" from
// "serial:9100", each unchanged for ten minutes.
QString SeriesOf(const QByteArray& metrics)
{
    const QString scrape = QStringLiteral("job=\"tarlink\",instance=\"serial:9100\"");
    QString series;
    for (const QByteArray& line : metrics.split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const qsizetype space = line.lastIndexOf(' ');
        QString name = QString::fromUtf8(line.left(space));
        name = name.endsWith(u'}') ? name.chopped(1) + u',' + scrape + u'}' : name + u'{' + scrape + u'}';
        series += QStringLiteral("      - series: '%1'\n        values: '%2x10'\n")
                      .arg(name.replace(u'\'', QStringLiteral("''")), QString::fromUtf8(line.mid(space + 1)));
    }
    return series;
}

// A free loopback TCP port for a program that needs one named on its command line.
quint16 FreePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Where screenshots are kept: $CORVANET_TEST_ARTIFACTS, else test-artifacts in the working folder.
QString ArtifactPath(const QString& name)
{
    const QString folder = qEnvironmentVariableIsEmpty("CORVANET_TEST_ARTIFACTS")
                               ? QDir::current().filePath(QStringLiteral("test-artifacts"))
                               : qEnvironmentVariable("CORVANET_TEST_ARTIFACTS");
    QDir().mkpath(folder);
    return QDir(folder).filePath(name);
}

// A non-blocking loopback connection, for a peer that sends what it likes and reads nothing; -1
// when it did not connect in time.
int ConnectNonBlocking(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    const bool connected = waitUntil([&] {
        pollfd writable {fd, POLLOUT, 0};
        return ::poll(&writable, 1, 0) == 1;
    });
    if (!connected)
        ::close(fd);
    return connected ? fd : -1;
}

// "serve" on 127.0.0.1 with these COM ports and its status on a port it chooses, and `more`.
QStringList ServeWithStatus(const QMap<int, QString>& comDevices, const QStringList& more = {})
{
    return TarlinkProcess::serveArguments(0, comDevices) + QStringList {QStringLiteral("--status"), QStringLiteral("0")} + more;
}

// A wire client with its ports set up as `comOfPort` says (port index -> COM number), each opened.
void SetUpAndOpen(WirePeer& client, const std::map<int, int>& comOfPort)
{
    std::array<PortSerialFields, kPortCount> ports;
    ports.fill({"9600,N,8,1", "0", "1"});
    for (const auto& [port, com] : comOfPort)
        ports[size_t(port)].comPort = std::to_string(com);
    client.send(SerialSetupRequest(ports));
    for (const auto& [port, com] : comOfPort)
        client.send(OpenRequest(port));
}

// "tarlink serve --status 0" with COM1 on a pty; a wire client that moved kToDevice to the device
// and received kFromDevice from it, and holds the port.
class StatusOfServe : public testing::Test {
protected:
    void SetUp() override
    {
        m_server = std::make_unique<TarlinkProcess>(ServeWithStatus({{1, m_com1.slavePath()}}));
        m_port = m_server->listeningPort();
        m_statusPort = m_server->statusPort();
        ASSERT_NE(m_port, 0) << m_server->stderrText().toStdString();
        ASSERT_NE(m_statusPort, 0) << m_server->stderrText().toStdString();
        EXPECT_TRUE(m_server->stderrText().contains(QStringLiteral("status on http://127.0.0.1:%1/").arg(m_statusPort)));

        ASSERT_TRUE(m_client.connectTo(m_port));
        SetUpAndOpen(m_client, {{0, 1}});
        m_client.send(RxRequest(true, 0));
        m_client.transmit(kToDevice, 0);
        ASSERT_EQ(m_com1.readFromPort(int(kToDevice.size())), kToDevice);
        m_com1.writeToPort(kFromDevice);
        ASSERT_EQ(m_client.waitForData(0, kFromDevice.size()), kFromDevice);
    }

    PtyPair m_com1;
    std::unique_ptr<TarlinkProcess> m_server;
    quint16 m_port = 0;
    quint16 m_statusPort = 0;
    WirePeer m_client;
};

TEST_F(StatusOfServe, MetricsPassPromtoolAndCountTheTransfer)
{
    const HttpReply metrics = Http(m_statusPort, "GET", "/metrics");
    ASSERT_EQ(metrics.status, 200);
    EXPECT_TRUE(metrics.header("Content-Type").startsWith("text/plain; version=0.0.4"));

    const Ran promtool = RunProgram(QStringLiteral("promtool"), {QStringLiteral("check"), QStringLiteral("metrics")}, metrics.body);
    EXPECT_EQ(promtool.exitCode, 0) << promtool.out.toStdString() << promtool.err.toStdString();
    EXPECT_TRUE(promtool.out.trimmed().isEmpty() && promtool.err.trimmed().isEmpty())
        << "promtool found faults:\n" << promtool.out.toStdString() << promtool.err.toStdString();

    const QString text = QString::fromUtf8(metrics.body);
    for (const QString& sample : {
             QStringLiteral("tarlink_port_device_bytes_total{com=\"1\",direction=\"to_device\"} %1").arg(kToDevice.size()),
             QStringLiteral("tarlink_port_device_bytes_total{com=\"1\",direction=\"from_device\"} %1").arg(kFromDevice.size()),
             QStringLiteral("tarlink_port_opens_total{com=\"1\"} 1"),
             QStringLiteral("tarlink_port_open{com=\"1\"} 1"),
             QStringLiteral("tarlink_port_device_info{com=\"1\",device=\"%1\"} 1").arg(m_com1.slavePath()),
             QStringLiteral("tarlink_port_holder_info{com=\"1\",face=\"tarlink\",address=\"127.0.0.1\"} 1"),
             QStringLiteral("tarlink_port_line{com=\"1\",line=\"DTR\"} 1"),
             QStringLiteral("tarlink_port_takeovers_total{com=\"1\"} 0"),
             QStringLiteral("tarlink_other_port_open_refusals_total{reason=\"not_served\"} 0"),
             QStringLiteral("tarlink_connections_accepted_total{face=\"tarlink\"} 1"),
             QStringLiteral("tarlink_connections_refused_total{face=\"tarlink\",reason=\"full\"} 0"),
             QStringLiteral("tarlink_clients{face=\"tarlink\"} 1"),
         })
        EXPECT_TRUE(text.contains(sample + u'\n')) << sample.toStdString() << "\nnot in:\n" << text.toStdString();
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("tarlink_build_info\\{version=\"[0-9.]+"))));
    // No label names a connection (address and port: a new series at each connect), and a COM
    // label is a number: the samples of other numbers are a family of their own.
    EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("=\"[^\"]*:\\d+\"")))) << text.toStdString();
    EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("com=\"[^\"]*[^0-9\"]")))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("tarlink_rfc2217_sessions_total"))) << "repeats the accepted connections";

    // The JSON says the same.
    const HttpReply json = Http(m_statusPort, "GET", "/status.json");
    ASSERT_EQ(json.status, 200);
    EXPECT_EQ(json.header("Content-Type"), "application/json");
    const QJsonObject status = QJsonDocument::fromJson(json.body).object();
    const QJsonObject com1 = status.value("ports").toArray().at(0).toObject();
    EXPECT_EQ(com1.value("com").toInt(), 1);
    EXPECT_EQ(com1.value("device").toString(), m_com1.slavePath());
    EXPECT_TRUE(com1.value("open").toBool());
    EXPECT_EQ(com1.value("held_by").toString(), "tarlink");
    EXPECT_EQ(com1.value("settings").toString(), "9600,N,8,1");
    EXPECT_EQ(com1.value("bytes_to_device").toInt(), kToDevice.size());
    EXPECT_EQ(com1.value("bytes_from_device").toInt(), kFromDevice.size());
    const QJsonObject holder {{"address", "127.0.0.1"}, {"port", m_client.localPort()}};
    EXPECT_EQ(com1.value("client").toObject(), holder);
    // Every reason is there from the start, as in the metrics.
    EXPECT_EQ(com1.value("refused_opens").toObject(),
              (QJsonObject {{"busy", 0}, {"not_served", 0}, {"no_device", 0}, {"device_error", 0}}));
    EXPECT_EQ(status.value("other_refused_opens").toObject(), (QJsonObject {{"not_served", 0}, {"no_device", 0}}));
    EXPECT_EQ(status["connections"]["tarlink"]["refused"].toObject(),
              (QJsonObject {{"busy", 0}, {"full", 0}, {"not_allowed", 0}, {"tls_handshake_failed", 0}}));
    EXPECT_EQ(status["connections"]["rfc2217"]["refused"].toObject(),
              (QJsonObject {{"busy", 0}, {"not_allowed", 0}, {"tls_handshake_failed", 0}, {"port_refused", 0}}));
    // Addresses as addresses, the host by its name.
    const QJsonArray clients = status.value("clients").toArray();
    ASSERT_EQ(clients.size(), 1);
    EXPECT_EQ(clients[0]["address"].toString(), "127.0.0.1");
    EXPECT_EQ(clients[0]["port"].toInt(), m_client.localPort());
    EXPECT_EQ(clients[0]["coms"].toArray(), QJsonArray {1});
    EXPECT_TRUE(QDateTime::fromString(clients[0]["since"].toString(), Qt::ISODateWithMs).isValid());
    const QJsonObject listener = status.value("listeners").toArray().at(0).toObject();
    EXPECT_EQ(listener["address"].toString(), "127.0.0.1");
    EXPECT_EQ(listener["port"].toInt(), m_port);
    EXPECT_EQ(listener["clients"].toInt(), 1);
    EXPECT_EQ(status.value("host").toString(), QSysInfo::machineHostName());
}

// Bytes a second come from two snapshots: only what moved since the earlier one counts.
TEST_F(StatusOfServe, RatesCountWhatMovedSinceAnEarlierSnapshot)
{
    const auto com1 = [&] {
        return QJsonDocument::fromJson(Http(m_statusPort, "GET", "/status.json").body).object()["ports"][0].toObject();
    };
    EXPECT_TRUE(com1()["bytes_to_device_per_second"].isNull()); // the first snapshot: nothing to compare with
    const QByteArray burst(2000, 'r');
    m_client.transmit(burst, 0);
    ASSERT_EQ(m_com1.readFromPort(int(burst.size())), burst);
    QJsonObject now;
    ASSERT_TRUE(waitUntil([&] { return !(now = com1())["bytes_to_device_per_second"].isNull(); }, 15000));
    // The earlier snapshot was taken a second ago or more, before the burst and after the
    // fixture's transfer: the burst alone went to the device since, and nothing came from it.
    EXPECT_GT(now["bytes_to_device_per_second"].toDouble(), 0.0);
    EXPECT_LE(now["bytes_to_device_per_second"].toDouble(), double(burst.size()));
    EXPECT_EQ(now["bytes_from_device_per_second"].toDouble(), 0.0);
    // The page shows it under the byte count.
    const QString page = QString::fromUtf8(Http(m_statusPort, "GET", "/").body);
    EXPECT_TRUE(page.contains(QRegularExpression(QStringLiteral("data-label=\"To device\"[^>]*>[^<]+<br><small>[0-9.\u202F]+\u00A0B/s"))))
        << page.toStdString();
}

TEST_F(StatusOfServe, ARealPrometheusScrapesTheByteCounters)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const quint16 prometheusPort = FreePort();
    QFile config(folder.filePath(QStringLiteral("prometheus.yml")));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(QStringLiteral("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                                "scrape_configs:\n  - job_name: tarlink\n    static_configs:\n"
                                "      - targets: ['127.0.0.1:%1']\n")
                     .arg(m_statusPort)
                     .toUtf8());
    config.close();
    QProcess prometheus;
    prometheus.setProcessChannelMode(QProcess::MergedChannels);
    prometheus.start(QStringLiteral("prometheus"),
                     {QStringLiteral("--config.file=") + config.fileName(),
                      QStringLiteral("--storage.tsdb.path=") + folder.filePath(QStringLiteral("data")),
                      QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(prometheusPort)});
    ASSERT_TRUE(prometheus.waitForStarted(10000)) << "prometheus is not installed (scripts/setup.sh installs it)";

    // The query API's answer for the byte counters: direction -> value.
    const auto scraped = [&] {
        QMap<QString, QString> values;
        const HttpReply reply = Http(prometheusPort, "GET", "/api/v1/query?query=tarlink_port_device_bytes_total");
        for (const QJsonValue& result : QJsonDocument::fromJson(reply.body).object()["data"].toObject()["result"].toArray()) {
            const QJsonObject series = result.toObject();
            values.insert(series["metric"].toObject()["direction"].toString(), series["value"].toArray().at(1).toString());
        }
        return values;
    };
    const QMap<QString, QString> expected {{QStringLiteral("to_device"), QString::number(kToDevice.size())},
                                           {QStringLiteral("from_device"), QString::number(kFromDevice.size())}};
    EXPECT_TRUE(waitUntil([&] { return scraped() == expected || prometheus.state() != QProcess::Running; }, 60000));
    EXPECT_EQ(scraped(), expected) << prometheus.readAll().toStdString();
    // The target is up: every scrape was accepted.
    const HttpReply up = Http(prometheusPort, "GET", "/api/v1/query?query=up");
    EXPECT_TRUE(up.body.contains("\"value\":[") && up.body.contains(",\"1\"]")) << up.body.toStdString();
    prometheus.terminate();
    prometheus.waitForFinished(10000);
}

TEST_F(StatusOfServe, TheRenderedPageShowsThePortWithTheTransfer)
{
    // Enough bytes for the count to be grouped in threes.
    const QByteArray more(1234, 'm');
    m_client.transmit(more, 0);
    ASSERT_EQ(m_com1.readFromPort(int(more.size())), more);
    m_client.send(RtsRequest(true, 0));
    m_client.send(SerialSetupRequest([] {
        std::array<PortSerialFields, kPortCount> ports;
        ports.fill({"9600,N,8,1", "0", "1"});
        ports[0] = {"19200,E,7,1", "3", "1"};
        return ports;
    }()));
    m_client.portList(); // every request before it was carried out

    QTemporaryDir profile;
    ASSERT_TRUE(profile.isValid());
    const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(m_statusPort);
    const QStringList browser {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                               QStringLiteral("--user-data-dir=") + profile.path()};
    const Ran dom = RunChromium(browser + QStringList {QStringLiteral("--dump-dom"), url});
    ASSERT_EQ(dom.exitCode, 0) << dom.err.toStdString();
    const QString page = QString::fromUtf8(dom.out);
    const QString host = QSysInfo::machineHostName();
    EXPECT_TRUE(page.contains(QStringLiteral("<title>tarlink serve on %1</title>").arg(host))) << page.toStdString();
    EXPECT_TRUE(page.contains(QStringLiteral("<h1>tarlink serve on %1</h1>").arg(host))) << page.toStdString();
    EXPECT_TRUE(TextOf(page).contains(QRegularExpression(QStringLiteral("up \\d+\u00A0(s|min), since \\d{4}-\\d\\d-\\d\\d "))))
        << TextOf(page).toStdString();
    const QString toDevice = QString::number(kToDevice.size() + more.size());
    for (const auto& [label, shown] : {
             std::pair {"COM", QStringLiteral("COM1")},
             std::pair {"Device", m_com1.slavePath()},
             std::pair {"State", QStringLiteral("open")},
             std::pair {"Settings", QStringLiteral("19200,E,7,1; handshaking RTS/CTS and XON/XOFF")},
             std::pair {"To device", toDevice.left(1) + u'\u202F' + toDevice.mid(1) + QStringLiteral("\u00A0B")},
             std::pair {"From device", QStringLiteral("%1\u00A0B").arg(kFromDevice.size())},
             std::pair {"Lines", QStringLiteral("\u25CB CTS off \u25CB DSR off \u25CB RI off \u25CB CD off \u25CF DTR on \u25CF RTS on")},
             std::pair {"Client", QStringLiteral("127.0.0.1:%1").arg(m_client.localPort())},
             std::pair {"COM ports held", QStringLiteral("COM1")},
         })
        EXPECT_EQ(CellText(page, label), shown) << label << " in:\n" << page.toStdString();
    // Since when each client is connected, a date that does not break on a narrow screen.
    EXPECT_TRUE(CellHtml(page, "Connected since").contains(QRegularExpression(QStringLiteral("<span class=\"nw\">\\d{4}-\\d\\d-\\d\\d "))))
        << page.toStdString();

    // As a person sees it, on a phone and on a desktop screen.
    for (const auto& [name, size] : {std::pair {"status-page-phone.png", "412,915"}, std::pair {"status-page-desktop.png", "1280,720"}}) {
        const QString file = ArtifactPath(QString::fromLatin1(name));
        QFile::remove(file);
        const Ran shot = RunChromium(browser + QStringList {QStringLiteral("--hide-scrollbars"),
                                                            QStringLiteral("--window-size=") + QLatin1String(size),
                                                            QStringLiteral("--screenshot=") + file, url});
        EXPECT_EQ(shot.exitCode, 0) << shot.err.toStdString();
        QFile png(file);
        ASSERT_TRUE(png.open(QIODevice::ReadOnly)) << file.toStdString();
        EXPECT_TRUE(png.read(8).startsWith("\x89PNG"));
        EXPECT_GT(png.size(), 5000);
    }
}

struct RequestCase {
    const char* name;
    const char* method;
    const char* path;
    int status;
    const char* contentType;
};

class StatusRequests : public StatusOfServe, public testing::WithParamInterface<RequestCase> {};

TEST_P(StatusRequests, AnswerByMethodAndPath)
{
    const RequestCase& row = GetParam();
    const HttpReply reply = Http(m_statusPort, row.method, row.path);
    EXPECT_EQ(reply.status, row.status) << reply.head.toStdString();
    EXPECT_TRUE(reply.header("Content-Type").startsWith(row.contentType)) << reply.head.toStdString();
    EXPECT_EQ(reply.header("Cache-Control"), "no-store");
    if (row.status == 405) {
        EXPECT_EQ(reply.header("Allow"), "GET, HEAD");
    }
    // The server is none the worse: the next request is answered.
    EXPECT_EQ(Http(m_statusPort, "GET", "/metrics").status, 200);
}

INSTANTIATE_TEST_SUITE_P(
    Status, StatusRequests,
    testing::Values(RequestCase {"Page", "GET", "/", 200, "text/html; charset=utf-8"},
                    RequestCase {"Metrics", "GET", "/metrics", 200, "text/plain; version=0.0.4"},
                    RequestCase {"MetricsWithQuery", "GET", "/metrics?format=text", 200, "text/plain; version=0.0.4"},
                    RequestCase {"Json", "GET", "/status.json", 200, "application/json"},
                    RequestCase {"PostToMetrics", "POST", "/metrics", 405, "text/plain"},
                    RequestCase {"DeletePage", "DELETE", "/", 405, "text/plain"},
                    RequestCase {"PutJson", "PUT", "/status.json", 405, "text/plain"},
                    RequestCase {"UnknownPath", "GET", "/admin", 404, "text/plain"},
                    RequestCase {"PathBelowMetrics", "GET", "/metrics/x", 404, "text/plain"},
                    RequestCase {"DotDot", "GET", "/../../etc/passwd", 404, "text/plain"}),
    testsupport::RowName());

TEST(StatusListener, APeerOutsideAllowGetsNothing)
{
    PtyPair com1;
    TarlinkProcess server(ServeWithStatus({{1, com1.slavePath()}}, {QStringLiteral("--allow"), QStringLiteral("192.0.2.7")}));
    const quint16 statusPort = server.statusPort();
    ASSERT_NE(statusPort, 0) << server.stderrText().toStdString();
    const HttpReply reply = Http(statusPort, "GET", "/metrics");
    EXPECT_EQ(reply.status, 0);
    EXPECT_TRUE(reply.body.isEmpty());
    EXPECT_TRUE(server.isRunning());
}

// A request that never ends is not read into memory: past the bound on a request's head it is
// refused and its connection ended, and the server goes on answering others.
TEST(StatusListener, AnEndlessRequestIsNotHeldInMemory)
{
    TarlinkProcess server(ServeWithStatus({}));
    const quint16 statusPort = server.statusPort();
    ASSERT_NE(statusPort, 0) << server.stderrText().toStdString();

    const int flood = ConnectNonBlocking(statusPort);
    ASSERT_GE(flood, 0);
    const QByteArray head = "GET / HTTP/1.1\r\nHost: x\r\nX-Endless: ";
    ASSERT_EQ(::send(flood, head.constData(), size_t(head.size()), MSG_NOSIGNAL), head.size());
    // Offered for two seconds, 64 MiB at most: the kernel's buffers take a few MiB; only a server
    // that reads on takes more.
    constexpr qint64 kOffered = 64 * 1024 * 1024;
    const QByteArray chunk(64 * 1024, 'a');
    qint64 taken = 0;
    QDeadlineTimer offering(2000);
    while (!offering.hasExpired() && taken < kOffered) {
        const ssize_t n = ::send(flood, chunk.constData(), size_t(chunk.size()), MSG_NOSIGNAL);
        if (n > 0)
            taken += n;
        else
            QThread::msleep(5);
    }
    EXPECT_LT(taken, 24 * 1024 * 1024) << "the server read " << taken << " bytes of one request";
    EXPECT_EQ(Http(statusPort, "GET", "/metrics").status, 200);
    ::close(flood);
}

// A peer that sends request after request and reads no answer is cut off rather than making the
// server hold every answer.
TEST(StatusListener, APeerThatReadsNoAnswersIsCutOff)
{
    TarlinkProcess server(ServeWithStatus({}));
    const quint16 statusPort = server.statusPort();
    ASSERT_NE(statusPort, 0) << server.stderrText().toStdString();
    const int greedy = ConnectNonBlocking(statusPort);
    ASSERT_GE(greedy, 0);
    const int small = 4096;
    ::setsockopt(greedy, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    QByteArray requests;
    for (int i = 0; i < 100; ++i)
        requests += "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
    // Without a bound the server answers for ever (some KiB an answer, all held for the peer).
    bool cutOff = false;
    QDeadlineTimer sending(15000);
    while (!cutOff && !sending.hasExpired()) {
        const ssize_t n = ::send(greedy, requests.constData(), size_t(requests.size()), MSG_NOSIGNAL);
        cutOff = n < 0 && errno != EAGAIN;
        if (n < 0 && errno == EAGAIN)
            QThread::msleep(5);
    }
    EXPECT_TRUE(cutOff);
    EXPECT_EQ(Http(statusPort, "GET", "/metrics").status, 200);
    ::close(greedy);
}

TEST(StatusListener, WithACertificateItServesHttpsOnly)
{
    ASSERT_TRUE(TestCertificates::instance().isValid()) << TestCertificates::instance().error().toStdString();
    PtyPair com1;
    QStringList arguments = ServeWithStatus({{1, com1.slavePath()}});
    arguments << QStringLiteral("--tls-cert")
              << TestCertificates::instance().pem(QStringLiteral("server")) << QStringLiteral("--tls-key")
              << TestCertificates::instance().key(QStringLiteral("server"));
    TarlinkProcess server(arguments);
    const quint16 statusPort = server.statusPort();
    ASSERT_NE(statusPort, 0) << server.stderrText().toStdString();
    EXPECT_TRUE(server.stderrText().contains(QStringLiteral("status on https://127.0.0.1:%1/").arg(statusPort)));

    const HttpReply secure = Https(statusPort, "/metrics");
    EXPECT_EQ(secure.status, 200);
    EXPECT_TRUE(secure.body.contains("tarlink_build_info"));
    // Nothing of the key reaches a page.
    const QByteArray page = Https(statusPort, "/").body + Https(statusPort, "/status.json").body;
    EXPECT_FALSE(page.contains("PRIVATE KEY"));
    EXPECT_EQ(Http(statusPort, "GET", "/metrics").status, 0); // plain HTTP gets no answer
}

// Refused opens, a device lost and back, a COM taken over: each counted by its reason.
TEST(StatusCounters, FailuresAreCountedByReason)
{
    QTemporaryDir folder;
    PluggableDevice device(folder.filePath(QStringLiteral("adapter")));
    TarlinkProcess server(ServeWithStatus({{1, device.link()}, {5, folder.filePath(QStringLiteral("absent"))}},
                                          {QStringLiteral("--rfc2217"), QStringLiteral("0=1"), QStringLiteral("--takeover")}));
    const quint16 port = server.listeningPort();
    const quint16 rfc2217Port = server.rfc2217Port(1);
    const quint16 statusPort = server.statusPort();
    ASSERT_TRUE(port != 0 && rfc2217Port != 0 && statusPort != 0) << server.stderrText().toStdString();

    // COM1 held by an RFC 2217 client: busy for ours; COM5 has no device.
    QTcpSocket rfc2217Client;
    rfc2217Client.connectToHost(QHostAddress::LocalHost, rfc2217Port);
    ASSERT_TRUE(server.waitForStderr(QStringLiteral("RFC 2217 client connected"))) << server.stderrText().toStdString();
    WirePeer first;
    ASSERT_TRUE(first.connectTo(port));
    SetUpAndOpen(first, {{0, 1}, {1, 5}});
    EXPECT_EQ(first.waitForCode("1", 2).size(), 2u);

    // COM1 free again, opened; its device goes away and comes back.
    rfc2217Client.disconnectFromHost();
    ASSERT_TRUE(server.waitForStderr(QStringLiteral("RFC 2217 client on port %1 disconnected").arg(rfc2217Port)));
    first.send(OpenRequest(0));
    first.portList();
    // (The refused opens were told in notices as well: the first one named COM1's holder.)
    const auto noticeSaying = [&first](const std::string& words) {
        return waitUntil([&] {
            for (const WirePeer::Message& notice : first.withCode("6"))
                if (notice.size() == 2 && notice[1].find(words) != std::string::npos)
                    return true;
            return false;
        }, 10000);
    };
    device.unplug();
    ASSERT_TRUE(noticeSaying("COM1 (port 0) lost its device")) << server.stderrText().toStdString();
    device.plugIn();
    ASSERT_TRUE(noticeSaying("COM1 (port 0) is back: open again")) << server.stderrText().toStdString();

    // A second client takes COM1 over.
    WirePeer second;
    ASSERT_TRUE(second.connectTo(port));
    SetUpAndOpen(second, {{0, 1}});
    ASSERT_TRUE(server.waitForStderr(QStringLiteral("COM1 taken over by the client from"))) << server.stderrText().toStdString();

    const QString metrics = QString::fromUtf8(Http(statusPort, "GET", "/metrics").body);
    for (const char* sample : {"tarlink_port_open_refusals_total{com=\"1\",reason=\"busy\"} 1", // the RFC 2217 client held it
                               "tarlink_port_open_refusals_total{com=\"5\",reason=\"no_device\"} 1",
                               "tarlink_port_opens_total{com=\"1\"} 3", // the RFC 2217 client's, then ours twice
                               "tarlink_port_takeovers_total{com=\"1\"} 1", // not a refusal: counted on its own
                               "tarlink_port_device_losses_total{com=\"1\"} 1",
                               "tarlink_port_device_returns_total{com=\"1\"} 1",
                               "tarlink_port_waiting_for_device{com=\"1\"} 0",
                               "tarlink_connections_accepted_total{face=\"tarlink\"} 2",
                               "tarlink_connections_accepted_total{face=\"rfc2217\"} 1",
                               "tarlink_clients{face=\"tarlink\"} 2", // the first client is still served
                               "tarlink_clients{face=\"rfc2217\"} 0"})
        EXPECT_TRUE(metrics.contains(QLatin1String(sample) + u'\n')) << sample << "\nnot in:\n" << metrics.toStdString();
    EXPECT_FALSE(metrics.contains(QRegularExpression(QStringLiteral("tarlink_connections_refused_total\\{[^}]*\\} [1-9]"))))
        << "a COM taken over is no refused connection:\n" << metrics.toStdString();

    // The page tells the last error with its words.
    const QJsonArray ports = QJsonDocument::fromJson(Http(statusPort, "GET", "/status.json").body).object()["ports"].toArray();
    ASSERT_EQ(ports.size(), 2);
    EXPECT_TRUE(ports[0].toObject()["last_error"].toString().startsWith("device lost: ")) << ports[0].toObject()["last_error"].toString().toStdString();
    EXPECT_TRUE(ports[1].toObject()["last_error"].toString().startsWith("open refused: "));
    EXPECT_FALSE(ports[1].toObject()["device_exists"].toBool());
    EXPECT_EQ(ports[0].toObject()["takeovers"].toInt(), 1);
    // An open port and a closed one have the same keys; what a closed one lacks is null.
    EXPECT_TRUE(ports[0].toObject()["open"].toBool());
    EXPECT_FALSE(ports[1].toObject()["open"].toBool());
    EXPECT_EQ(ports[0].toObject().keys(), ports[1].toObject().keys());
    for (const char* key : {"settings", "handshaking", "lines", "client", "held_by"})
        EXPECT_TRUE(ports[1].toObject()[QLatin1String(key)].isNull()) << key;
}

// A COM held by a client while its device is away: every view says it is held, by whom, and that
// it waits for its device; once the device is back and the port open, the loss is history.
TEST(StatusCounters, APortWaitingForItsDeviceShowsItsHolder)
{
    QTemporaryDir folder;
    PluggableDevice device(folder.filePath(QStringLiteral("adapter")));
    TarlinkProcess server(ServeWithStatus({{1, device.link()}}));
    const quint16 port = server.listeningPort();
    const quint16 statusPort = server.statusPort();
    ASSERT_TRUE(port != 0 && statusPort != 0) << server.stderrText().toStdString();
    WirePeer client;
    ASSERT_TRUE(client.connectTo(port));
    SetUpAndOpen(client, {{0, 1}});
    EXPECT_EQ(client.portList(), "");
    const QString address = QStringLiteral("127.0.0.1:%1").arg(client.localPort());

    device.unplug();
    ASSERT_TRUE(waitUntil([&] {
        return Http(statusPort, "GET", "/metrics").body.contains("tarlink_port_waiting_for_device{com=\"1\"} 1\n");
    }, 10000)) << server.stderrText().toStdString();
    const QString metrics = QString::fromUtf8(Http(statusPort, "GET", "/metrics").body);
    for (const char* sample : {"tarlink_port_waiting_for_device{com=\"1\"} 1", "tarlink_port_device_present{com=\"1\"} 0",
                               "tarlink_port_open{com=\"1\"} 0",
                               "tarlink_port_holder_info{com=\"1\",face=\"tarlink\",address=\"127.0.0.1\"} 1"})
        EXPECT_TRUE(metrics.contains(QLatin1String(sample) + u'\n')) << sample << "\nnot in:\n" << metrics.toStdString();

    // The alert shipped for it fires on what the server shows, after two minutes, naming the holder.
    const QString alertTest = QStringLiteral(
        "  - interval: 1m\n    input_series:\n%1"
        "    alert_rule_test:\n"
        "      - eval_time: 1m\n        alertname: TarlinkDeviceAwayWhileHeld\n        exp_alerts: []\n"
        "      - eval_time: 5m\n        alertname: TarlinkDeviceAwayWhileHeld\n        exp_alerts:%2\n");
    const Ran away = TestAlertRules(alertTest.arg(
        SeriesOf(metrics.toUtf8()),
        QStringLiteral("\n          - exp_labels: {severity: warning, job: tarlink, instance: 'serial:9100', com: '1', "
                       "face: tarlink, address: 127.0.0.1}\n"
                       "            exp_annotations:\n"
                       "              summary: 'COM1 on serial:9100 is held by 127.0.0.1, waiting for its device'\n"
                       "              description: 'The device of COM1 has been away for 2 minutes while a tarlink client at "
                       "127.0.0.1 holds the port. It opens again when the device is back.'")));
    EXPECT_EQ(away.exitCode, 0) << away.out.toStdString() << away.err.toStdString();

    const QJsonObject status = QJsonDocument::fromJson(Http(statusPort, "GET", "/status.json").body).object();
    const QJsonObject com1 = status["ports"][0].toObject();
    EXPECT_TRUE(com1["waiting_for_device"].toBool());
    EXPECT_FALSE(com1["open"].toBool());
    EXPECT_EQ(com1["held_by"].toString(), "tarlink");
    EXPECT_EQ(com1["client"].toObject(), (QJsonObject {{"address", "127.0.0.1"}, {"port", client.localPort()}}));
    EXPECT_EQ(status["clients"][0]["coms"].toArray(), QJsonArray {1}); // its client holds it still

    const QString waiting = QString::fromUtf8(Http(statusPort, "GET", "/").body);
    EXPECT_EQ(CellText(waiting, "State"), QStringLiteral("held by %1 (tarlink), waiting for the device").arg(address))
        << waiting.toStdString();
    EXPECT_TRUE(waiting.contains(QStringLiteral("<td data-label=\"Last error\" class=\"error\">device lost: ")))
        << waiting.toStdString();

    device.plugIn();
    ASSERT_TRUE(waitUntil([&] {
        return Http(statusPort, "GET", "/metrics").body.contains("tarlink_port_open{com=\"1\"} 1\n");
    }, 10000)) << server.stderrText().toStdString();
    const QString healthy = QString::fromUtf8(Http(statusPort, "GET", "/").body);
    EXPECT_EQ(CellText(healthy, "State"), QStringLiteral("open"));
    const Ran back = TestAlertRules(alertTest.arg(SeriesOf(Http(statusPort, "GET", "/metrics").body), QStringLiteral(" []")));
    EXPECT_EQ(back.exitCode, 0) << back.out.toStdString() << back.err.toStdString();
    // The loss is still told, no longer as an alarm.
    EXPECT_TRUE(healthy.contains(QStringLiteral("<td data-label=\"Last error\" class=\"past\">device lost: ")))
        << healthy.toStdString();
}

struct RefusedCase {
    const char* name;
    QStringList options;     // of serve
    const char* source;      // the address the refused client connects from
    bool firstHoldsAPort;    // a client that holds a port is served first
    const char* reason;      // the counted reason
    const char* logged;      // how the log line starts
};

class RefusedConnections : public testing::TestWithParam<RefusedCase> {};

// A connection refused is said once in the log with the peer's address, and counted by its reason.
TEST_P(RefusedConnections, AreLoggedOnceAndCounted)
{
    const RefusedCase& row = GetParam();
    PtyPair com1;
    TarlinkProcess server(ServeWithStatus({{1, com1.slavePath()}}, row.options));
    const quint16 port = server.listeningPort();
    const quint16 statusPort = server.statusPort();
    ASSERT_TRUE(port != 0 && statusPort != 0) << server.stderrText().toStdString();
    WirePeer first;
    if (row.firstHoldsAPort) {
        ASSERT_TRUE(first.connectTo(port));
        SetUpAndOpen(first, {{0, 1}});
        EXPECT_EQ(first.portList(), "");
    }
    testsupport::RawConnection refused(port, row.source);
    ASSERT_TRUE(server.waitForStderr(QLatin1String(row.logged) + QLatin1String(row.source)))
        << server.stderrText().toStdString();
    const QString sample = QStringLiteral("tarlink_connections_refused_total{face=\"tarlink\",reason=\"%1\"} 1\n")
                               .arg(QLatin1String(row.reason));
    EXPECT_TRUE(waitUntil([&] { return QString::fromUtf8(Http(statusPort, "GET", "/metrics").body).contains(sample); }))
        << sample.toStdString() << QString::fromUtf8(Http(statusPort, "GET", "/metrics").body).toStdString();
    EXPECT_EQ(server.countInStderr(QStringLiteral("refused a")), 1) << server.stderrText().toStdString();
    EXPECT_TRUE(server.isRunning());
}

INSTANTIATE_TEST_SUITE_P(
    Status, RefusedConnections,
    testing::Values(
        // The status listener is reached from 127.0.0.1, which --allow lets in; the client is not.
        RefusedCase {"NotAllowed", {"--allow", "127.0.0.1"}, "127.0.0.2", false, "not_allowed", "refused a connection from "},
        RefusedCase {"Full", {"--max-clients", "1"}, "127.0.0.1", true, "full", "refused a client from "}),
    testsupport::RowName());

// Text the operator gave (a device path) is escaped in every form: label values, HTML, JSON.
TEST(StatusCounters, ADevicePathWithMarkupAndQuotesIsShownAsText)
{
    QTemporaryDir folder;
    PtyPair com1;
    const QString link = folder.filePath(QStringLiteral("<script>x\"y\\z&amp;"));
    ASSERT_TRUE(QFile::link(com1.slavePath(), link));
    TarlinkProcess server(ServeWithStatus({{1, link}}));
    const quint16 statusPort = server.statusPort();
    ASSERT_NE(statusPort, 0) << server.stderrText().toStdString();

    const QByteArray metrics = Http(statusPort, "GET", "/metrics").body;
    const Ran promtool = RunProgram(QStringLiteral("promtool"), {QStringLiteral("check"), QStringLiteral("metrics")}, metrics);
    EXPECT_EQ(promtool.exitCode, 0) << promtool.err.toStdString();
    EXPECT_TRUE(metrics.contains("tarlink_port_device_info{com=\"1\",device=\"" + QFile::encodeName(folder.path())
                                 + "/<script>x\\\"y\\\\z&amp;\"} 1\n"))
        << metrics.toStdString();
    const QByteArray page = Http(statusPort, "GET", "/").body;
    EXPECT_FALSE(page.contains("<script>"));
    EXPECT_TRUE(page.contains("&lt;script&gt;x&quot;y\\z&amp;amp;")) << page.toStdString();
    const QJsonObject com = QJsonDocument::fromJson(Http(statusPort, "GET", "/status.json").body).object()["ports"][0].toObject();
    EXPECT_EQ(com["device"].toString(), link);
}

TEST(StatusAlerts, TheRulesShippedPassPromtool)
{
    const Ran check = RunProgram(QStringLiteral("promtool"), {QStringLiteral("check"), QStringLiteral("rules"),
                                                              QStringLiteral(TARLINK_ALERT_RULES)});
    EXPECT_EQ(check.exitCode, 0) << check.out.toStdString() << check.err.toStdString();
    EXPECT_TRUE(check.out.contains("SUCCESS")) << check.out.toStdString();
}

struct AlertCase {
    const char* name;
    const char* series;    // promtool's input series, a minute apart
    const char* evalTime;
    const char* alertname;
    const char* expected;  // promtool's exp_alerts
};

class StatusAlerts : public testing::TestWithParam<AlertCase> {};

// Each rule fires on what it is for, and not on a blip.
TEST_P(StatusAlerts, FireWhenTheyShould)
{
    const AlertCase& row = GetParam();
    const Ran ran = TestAlertRules(QStringLiteral("  - interval: 1m\n    input_series:\n%1    alert_rule_test:\n"
                                                  "      - eval_time: %2\n        alertname: %3\n        exp_alerts: %4\n")
                                       .arg(QLatin1String(row.series), QLatin1String(row.evalTime),
                                            QLatin1String(row.alertname), QLatin1String(row.expected)));
    EXPECT_EQ(ran.exitCode, 0) << ran.out.toStdString() << ran.err.toStdString();
}

#define SERIES(name, values) "      - series: '" name "'\n        values: '" values "'\n"
#define AT "{job=\"tarlink\",instance=\"serial:9100\""

INSTANTIATE_TEST_SUITE_P(
    Status, StatusAlerts,
    testing::Values(
        AlertCase {"ServerDown", SERIES("up" AT "}", "1 0 0 0 0 0"), "5m", "TarlinkDown",
                   "\n          - exp_labels: {severity: critical, job: tarlink, instance: 'serial:9100'}\n"
                   "            exp_annotations:\n"
                   "              summary: 'tarlink serve on serial:9100 is down'\n"
                   "              description: 'serial:9100 has not answered a scrape for 2 minutes: tarlink serve is not "
                   "running or its --status listener cannot be reached.'"},
        AlertCase {"OneScrapeMissed", SERIES("up" AT "}", "1 1 0 1 1 1"), "5m", "TarlinkDown", "[]"},
        AlertCase {"RefusalsRising", SERIES("tarlink_connections_refused_total" AT ",face=\"tarlink\",reason=\"not_allowed\"}", "0+1x20"),
                   "15m", "TarlinkConnectionsRefused",
                   "\n          - exp_labels: {severity: warning, job: tarlink, instance: 'serial:9100', face: tarlink, "
                   "reason: not_allowed}\n"
                   "            exp_annotations:\n"
                   "              summary: 'tarlink serve on serial:9100 refuses tarlink connections (not_allowed)'\n"
                   "              description: '10 tarlink connections were refused as not_allowed in the last 10 minutes.'"},
        AlertCase {"ARefusalNowAndThen",
                   SERIES("tarlink_connections_refused_total" AT ",face=\"tarlink\",reason=\"full\"}", "0 0 0 1 1 1 1 1 1 2 2 2 2 2 2 2"),
                   "15m", "TarlinkConnectionsRefused", "[]"},
        AlertCase {"OpensRefusedRising",
                   SERIES("tarlink_port_open_refusals_total" AT ",com=\"3\",reason=\"busy\"}", "0+2x20"), "15m",
                   "TarlinkPortOpensRefused",
                   "\n          - exp_labels: {severity: warning, job: tarlink, instance: 'serial:9100', com: '3', reason: busy}\n"
                   "            exp_annotations:\n"
                   "              summary: 'Opens of COM3 on serial:9100 are refused (busy)'\n"
                   "              description: '20 opens of COM3 were refused as busy in the last 10 minutes.'"},
        AlertCase {"ListenerCannotListen", SERIES("tarlink_listening" AT ",face=\"rfc2217\",port=\"4001\"}", "1 0 0 0 0 0"),
                   "5m", "TarlinkNotListening",
                   "\n          - exp_labels: {severity: critical, job: tarlink, instance: 'serial:9100', face: rfc2217, "
                   "port: '4001'}\n"
                   "            exp_annotations:\n"
                   "              summary: 'tarlink serve on serial:9100 does not listen on port 4001 (rfc2217)'\n"
                   "              description: 'The rfc2217 listener on port 4001 has not been able to listen for a minute: no "
                   "new client is served on it. Its log says why.'"},
        AlertCase {"ListenerBackWithinAMinute", SERIES("tarlink_listening" AT ",face=\"rfc2217\",port=\"4001\"}", "1 0 1 1 1 1"),
                   "5m", "TarlinkNotListening", "[]"},
        AlertCase {"ADeviceBackWithinTheGrace",
                   SERIES("tarlink_port_waiting_for_device" AT ",com=\"3\"}", "0 1 0 0 0 0")
                       SERIES("tarlink_port_holder_info" AT ",com=\"3\",face=\"tarlink\",address=\"192.0.2.7\"}", "1x5"),
                   "5m", "TarlinkDeviceAwayWhileHeld", "[]"}),
    testsupport::RowName());

#undef SERIES
#undef AT

struct AddressCase {
    const char* name;
    const char* option;
    bool accepted;
};

class StatusOption : public testing::TestWithParam<AddressCase> {};

// A bad --status is refused before anything listens; a good one is listened on.
TEST_P(StatusOption, IsParsedOrRefused)
{
    const AddressCase& row = GetParam();
    TarlinkProcess server({QStringLiteral("serve"), QStringLiteral("--listen"), QStringLiteral("0"), QStringLiteral("--bind"),
                           QStringLiteral("127.0.0.1"), QStringLiteral("--status"), QString::fromLatin1(row.option)});
    if (row.accepted) {
        EXPECT_NE(server.statusPort(), 0) << server.stderrText().toStdString();
    } else {
        ASSERT_TRUE(server.waitForExit());
        EXPECT_EQ(server.process().exitCode(), 2);
        EXPECT_TRUE(server.stderrText().contains(QStringLiteral("--status needs"))) << server.stderrText().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Status, StatusOption,
                         testing::Values(AddressCase {"PortAlone", "0", true},
                                         AddressCase {"Loopback", "127.0.0.1:0", true},
                                         AddressCase {"Ipv6Loopback", "[::1]:0", true},
                                         AddressCase {"NoPort", "127.0.0.1:", false},
                                         AddressCase {"PortTooBig", "65536", false},
                                         AddressCase {"HostName", "localhost:9100", false},
                                         AddressCase {"Ipv6WithoutBrackets", "::1:9100", false},
                                         AddressCase {"ColonOnly", ":9100", false},
                                         AddressCase {"Words", "status", false}),
                         testsupport::RowName());

} // namespace
