// A client control in this process, given TLS through its transport options, against a
// `tarlink serve` that requires client certificates: the right files connect and carry
// requests and replies; a wrong CA, a wrong peer name, an unprotected key or a missing file
// end the attempt like any connect error, with a message that says why.
#include "support/PtyPair.h"
#include "support/TarlinkProcess.h"
#include "support/TestCertificates.h"
#include "support/Wait.h"

#include "corvanet/ControlFactory.h"
#include "corvanet/Tarlink.h"
#include "corvanet/TransportOptions.h"
#include "testing/RecordingHost.h"
#include "platform/Socket.h"
#include "support/RowName.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using testsupport::PrintTo; // gtest prints table rows by name

using corvanet::Tarlink;
using corvanet::TransportOptions;
using testsupport::TestCertificates;
using testsupport::waitUntil;

const TestCertificates& certificates()
{
    return TestCertificates::instance();
}

// The right CA and the client's own certificate.
TransportOptions rightOptions()
{
    TransportOptions options;
    options.tls = true;
    options.caFile = certificates().pem(QStringLiteral("ca"));
    options.certificateFile = certificates().pem(QStringLiteral("client"));
    options.keyFile = certificates().key(QStringLiteral("client"));
    return options;
}

struct TransportCase {
    const char* name;
    std::function<void(TransportOptions&)> change; // applied to rightOptions()
    const char* says; // in the error message; "" when the connection is made
};

const TransportCase kTransportCases[] = {
    {"RightCaAndCertificate", [](TransportOptions&) {}, ""},
    {"PeerNameOfTheCertificate", [](TransportOptions& o) { o.peerName = QStringLiteral("localhost"); }, ""},
    {"WrongCa", [](TransportOptions& o) { o.caFile = certificates().pem(QStringLiteral("otherca")); },
     "the server's certificate was refused"},
    {"WrongPeerName", [](TransportOptions& o) { o.peerName = QStringLiteral("elsewhere.example"); },
     "host name did not match"},
    {"UnprotectedKey", [](TransportOptions& o) { o.keyFile = certificates().keyCopyWithMode(QStringLiteral("client"), 0644); },
     "is not protected"},
    {"MissingCaFile", [](TransportOptions& o) { o.caFile = QStringLiteral("/nonexistent/ca.pem"); }, "no such file"},
};

class ClientTlsTest : public ::testing::TestWithParam<TransportCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(certificates().isValid()) << certificates().error().toStdString();
        ASSERT_TRUE(com1.isValid());
        serve = std::make_unique<testsupport::TarlinkProcess>(
            testsupport::TarlinkProcess::serveArguments(0, {{1, com1.slavePath()}})
            << QStringLiteral("--tls-cert") << certificates().pem(QStringLiteral("server")) << QStringLiteral("--tls-key")
            << certificates().key(QStringLiteral("server")) << QStringLiteral("--tls-client-ca")
            << certificates().pem(QStringLiteral("ca")));
        const quint16 port = serve->listeningPort();
        ASSERT_NE(port, 0) << serve->stderrText().toStdString();

        control.reset(corvanet::CreateControl(QStringLiteral("Corvanet.Tarlink"), nullptr, &host));
        control->InitProperties();
        control->setTerminalType(QStringLiteral("Client"));
        control->setHostRemote(QStringLiteral("127.0.0.1"));
        control->setPortRemote(port);
    }

    corvanet::RecordingHost host;
    testsupport::PtyPair com1;
    std::unique_ptr<testsupport::TarlinkProcess> serve;
    std::unique_ptr<Tarlink> control; // destroyed first: the client leaves, then the server ends
};

TEST_P(ClientTlsTest, ConnectsOrSaysWhyNot)
{
    TransportOptions options = rightOptions();
    GetParam().change(options);
    control->setTransportOptions(options);
    control->Connect();
    const QString says = QString::fromLatin1(GetParam().says);
    if (!says.isEmpty()) {
        ASSERT_TRUE(waitUntil([&] { return !host.messageBoxes.isEmpty(); }, 15000));
        EXPECT_TRUE(host.messageBoxes.first().text.contains(says)) << host.messageBoxes.first().text.toStdString();
        EXPECT_TRUE(host.messageBoxes.first().text.startsWith(QStringLiteral("Error has occur")));
        EXPECT_NE(control->ConnectStatus(), corvanet::Socket::Connected);
        return;
    }
    ASSERT_TRUE(waitUntil([&] { return control->ConnectStatus() == corvanet::Socket::Connected; }, 15000))
        << serve->stderrText().toStdString();
    ASSERT_TRUE(serve->waitForStderr(QStringLiteral("client connected"))) << serve->stderrText().toStdString();
    // Requests and replies pass: the port listing, then data from the port.
    control->sNumberOfPort = QStringLiteral("?");
    control->GetNumberOfPort();
    ASSERT_TRUE(waitUntil([&] { return control->CliGetNumberOfPort() != QLatin1String("?"); }, 15000));
    EXPECT_EQ(control->CliGetNumberOfPort(), QStringLiteral("1 "));
    control->SetPropertyCommPort(0, 1);
    control->CliSetSerialCom();
    control->CliOpenNthCom(0);
    control->SetPropertyTxData(0, QStringLiteral("over TLS"));
    control->CliTxDataOf(0);
    EXPECT_EQ(com1.readFromPort(8, 15000), QByteArray("over TLS"));
    EXPECT_TRUE(host.messageBoxes.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ClientTlsTest, ::testing::ValuesIn(kTransportCases),
                         testsupport::RowName());

} // namespace
