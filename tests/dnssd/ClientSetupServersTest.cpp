// The client setup dialog offers the servers found on the network while it is open: choosing one
// fills the port and host boxes, typing still works. A real tarlink server, the real daemon.

#include "DnsSdFixture.h"

#include "core/SetupForms.h"
#include "views/ClientSetupView.h"
#include "views/ServerChoiceBox.h"

#include "support/PtyPair.h"
#include "support/TarlinkProcess.h"
#include "support/Wait.h"

#include <QLineEdit>
#include <QPushButton>

namespace {

using namespace corvanet;
using testsupport::TarlinkProcess;
using testsupport::UniqueServiceName;
using testsupport::waitUntil;

class ClientSetupServers : public testsupport::DnsSdTest {};

TEST_F(ClientSetupServers, ChoosingAFoundServerFillsPortAndHost)
{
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
    TarlinkProcess server(TarlinkProcess::serveArguments(0, {{1, com1.slavePath()}}) << QStringLiteral("--advertise") << name);
    ASSERT_NE(server.listeningPort(), 0) << server.stderrText().toStdString();

    const QString shown = name + QStringLiteral(" (1 port)");
    ASSERT_TRUE(waitUntil([&] { return servers->findText(shown) >= 0; }, 30000)) << server.stderrText().toStdString();
    EXPECT_EQ(servers->currentIndex(), -1) << "offered, not chosen";
    EXPECT_EQ(host->text(), QStringLiteral("999.999.999.999")) << "nothing typed is replaced until a choice";

    emit servers->activated(servers->findText(shown)); // as a click on the entry does
    EXPECT_EQ(host->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(port->text(), QString::number(server.listeningPort()));
    view.findChild<QPushButton*>(QStringLiteral("cmdConnect"))->click();
    EXPECT_EQ(form.txtHostRemote, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(form.txtPortRemote, QString::number(server.listeningPort()));

    // A server that stops leaves the list.
    server.process().terminate();
    EXPECT_TRUE(waitUntil([&] { return servers->findText(shown) < 0; }, 30000));
}

} // namespace
