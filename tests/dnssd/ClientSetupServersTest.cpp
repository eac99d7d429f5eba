// The client setup dialog offers the servers found on the network while it is open: choosing one
// fills the port and host boxes, typing still works. A real tarlink server, the real daemon.

#include "DnsSdFixture.h"

#include "core/SetupForms.h"
#include "views/ClientSetupView.h"
#include "views/ServerChoiceBox.h"

#include "support/PtyPair.h"
#include "support/TarlinkProcess.h"
#include "support/TestCertificates.h"
#include "support/Wait.h"

#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>

namespace {

using namespace corvanet;
using testsupport::TarlinkProcess;
using testsupport::UniqueServiceName;
using testsupport::waitUntil;

class ClientSetupServers : public testsupport::DnsSdTest {};

TEST_F(ClientSetupServers, ChoosingAFoundServerFillsPortAndHost)
{
    // The view edits the boxes on screen; form receives their text only when Connect is clicked,
    // as checked below.
    ClientSetupForm form;
    ClientSetupView view(form);
    auto* servers = view.findChild<ServerChoiceBox*>(QStringLiteral("cboServers"));
    auto* port = view.findChild<QLineEdit*>(QStringLiteral("txtPortRemote"));
    auto* host = view.findChild<QLineEdit*>(QStringLiteral("txtHostRemote"));
    ASSERT_NE(servers, nullptr);
    ASSERT_NE(port, nullptr);
    ASSERT_NE(host, nullptr);

    testsupport::PtyPair com1;
    const QString name = UniqueServiceName(QStringLiteral("desk"));
    // Serves the pty as serial port 1 and advertises it under the unique name; listeningPort()
    // stays 0 when no listening port was reported, and stderr is printed in that case.
    TarlinkProcess server(TarlinkProcess::serveArguments(0, {{1, com1.slavePath()}}) << QStringLiteral("--advertise") << name);
    ASSERT_NE(server.listeningPort(), 0) << server.stderrText().toStdString();

    // The entry shows the service name followed by its port count, here the single port being
    // served.
    const QString shown = name + QStringLiteral(" (1 port)");
    // Discovery goes through the real daemon, so the wait is allowed up to 30 seconds.
    ASSERT_TRUE(waitUntil([&] { return servers->findText(shown) >= 0; }, 30000)) << server.stderrText().toStdString();
    EXPECT_EQ(servers->currentIndex(), -1) << "offered, not chosen";
    EXPECT_EQ(host->text(), QStringLiteral("999.999.999.999")) << "nothing typed is replaced until a choice";

    emit servers->activated(servers->findText(shown)); // as a click on the entry does
    EXPECT_EQ(host->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(port->text(), QString::number(server.listeningPort()));
    // Connect copies the boxes into the form, which must then hold the chosen server's host and
    // port.
    view.findChild<QPushButton*>(QStringLiteral("cmdConnect"))->click();
    EXPECT_EQ(form.txtHostRemote, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(form.txtPortRemote, QString::number(server.listeningPort()));

    // A server that stops leaves the list.
    server.process().terminate();
    // The entry must leave the list once the server has stopped advertising.
    EXPECT_TRUE(waitUntil([&] { return servers->findText(shown) < 0; }, 30000));
}

// A TLS listener is marked; one the control cannot reach without TLS cannot be chosen (it would
// seem to connect and then close), and the other way round for a control that uses TLS.
TEST_F(ClientSetupServers, ServersThatNeedWhatTheControlLacksAreMarkedAndCannotBeChosen)
{
    const testsupport::TestCertificates& certificates = testsupport::TestCertificates::instance();
    ASSERT_TRUE(certificates.isValid()) << certificates.error().toStdString();
    testsupport::PtyPair com1;
    const QString secure = UniqueServiceName(QStringLiteral("vault"));
    const QString plain = UniqueServiceName(QStringLiteral("desk"));
    // Both servers share the same pty; only the first gets a certificate and key, which makes its
    // listener TLS.
    TarlinkProcess tlsServer(TarlinkProcess::serveArguments(0, {{1, com1.slavePath()}})
                             << QStringLiteral("--advertise") << secure << QStringLiteral("--tls-cert")
                             << certificates.pem(QStringLiteral("server")) << QStringLiteral("--tls-key")
                             << certificates.key(QStringLiteral("server")));
    TarlinkProcess plainServer(TarlinkProcess::serveArguments(0, {{1, com1.slavePath()}}) << QStringLiteral("--advertise") << plain);
    ASSERT_NE(tlsServer.listeningPort(), 0) << tlsServer.stderrText().toStdString();
    ASSERT_NE(plainServer.listeningPort(), 0) << plainServer.stderrText().toStdString();

    // connectsWithTls is the control's setting, usable and unusable are the entry texts expected
    // for it, and usablePort is what choosing the usable entry must write into the port box.
    struct Case {
        bool connectsWithTls;
        QString usable, unusable;    // what each line shows
        quint16 usablePort;
    };
    // A plain control can use only the plain server and a TLS control only the TLS one, so each
    // row swaps which server is marked unusable.
    const Case cases[] = {
        {false, plain + QStringLiteral(" (1 port)"), secure + QStringLiteral(" (1 port, TLS only: not usable here)"),
         plainServer.listeningPort()},
        {true, secure + QStringLiteral(" (1 port, TLS)"), plain + QStringLiteral(" (1 port, no TLS: not usable here)"),
         tlsServer.listeningPort()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.connectsWithTls ? "a control with TLS" : "a plain control");
        // Every round builds a fresh form and view, so the first round's choice cannot leak into
        // the second.
        ClientSetupForm form;
        form.connectsWithTls = c.connectsWithTls;
        ClientSetupView view(form);
        auto* servers = view.findChild<ServerChoiceBox*>(QStringLiteral("cboServers"));
        auto* port = view.findChild<QLineEdit*>(QStringLiteral("txtPortRemote"));
        ASSERT_NE(servers, nullptr);
        ASSERT_TRUE(waitUntil([&] { return servers->findText(c.usable) >= 0 && servers->findText(c.unusable) >= 0; }, 30000));
        // Whether an entry is enabled is read from the QStandardItemModel item.
        auto* items = qobject_cast<QStandardItemModel*>(servers->model());
        ASSERT_NE(items, nullptr);
        const int unusable = servers->findText(c.unusable);
        EXPECT_FALSE(items->item(unusable)->isEnabled());
        EXPECT_TRUE(servers->itemData(unusable, Qt::ToolTipRole).toString().contains(QStringLiteral("TLS")));
        // Emitting activated reaches even a disabled entry, so this shows the view itself refuses
        // it; the port stays at its starting 1024.
        emit servers->activated(unusable);
        EXPECT_EQ(port->text(), QStringLiteral("1024")) << "nothing is filled in from a server the control cannot reach";
        const int usable = servers->findText(c.usable);
        EXPECT_TRUE(items->item(usable)->isEnabled());
        emit servers->activated(usable);
        EXPECT_EQ(port->text(), QString::number(c.usablePort));
    }
}

} // namespace
