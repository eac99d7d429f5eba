// Fuzz target: the whole receive path of a server, in process. A control in the server role over
// 16 virtual serial devices (COM1 to COM16), and then a server session of a many-client server
// over the same devices, each take arbitrary bytes as socket arrivals, cut
// arbitrarily; between arrivals the devices take what the server transmitted and send a few
// bytes back, so the sweep and its replies run too. Checks, besides the sanitizers: everything
// the server sends decodes as replies it is meant to send ("2", "3", "4") with their field counts
// and a port "0" to "15", and the control never shows a message box.
#include "front/TarlinkParts.h"
#include "Arrivals.h"
#include "ScriptedSocket.h"

#include "core/Tarlink.h"
#include "platform/ComPortMap.h"
#include "testing/RecordingHost.h"
#include "testing/VirtualSerialDevice.h"
#include "testing/VirtualSerialPort.h"
#include "protocol/Catalogue.h"
#include "protocol/StreamDecoder.h"
#include "server/ServerSession.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>

namespace {

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_server: %s\n", what);
        std::abort();
    }
}

// Set up once per process: the application object, the devices and the component creators.
struct World {
    World()
    {
        static int argc = 1;
        static char name[] = "fuzz_server";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QCoreApplication>(argc, argv);
        // The control's log lines would cost more than the runs themselves.
        QLoggingCategory::setFilterRules(QStringLiteral("corvanet.*=false"));
        for (int com = 1; com <= 16; ++com)
            devices[size_t(com - 1)] = std::make_unique<corvanet::VirtualSerialDevice>(com);
        corvanet::SerialPortFactory::setCreator([] { return std::make_unique<corvanet::VirtualSerialPort>(); });
        corvanet::SocketFactory::setCreator([] { return std::make_unique<fuzzing::ScriptedSocket>(); });
    }

    std::unique_ptr<QCoreApplication> app;
    std::array<std::unique_ptr<corvanet::VirtualSerialDevice>, 16> devices;
};

void checkReplies(corvanet::protocol::StreamDecoder& decoder, const QByteArray& sent)
{
    using corvanet::protocol::Direction;
    // Received data, line states and the listing; "1" "False" for a refused open or port setup,
    // and "6" notices (a lost or returned device, for instance).
    static const std::set<std::string_view> kSent = {"1", "2", "3", "4", "6"};
    static const std::set<std::string_view> kPorts = {"0", "1", "2",  "3",  "4",  "5",  "6",  "7",
                                                      "8", "9", "10", "11", "12", "13", "14", "15"};
    decoder.feed(
        std::string_view(sent.constData(), size_t(sent.size())),
        corvanet::protocol::StreamDecoder::FramingOf(Direction::Reply),
        [](std::span<const std::string_view> fields) {
            require(kSent.count(fields[0]) == 1, "the server sent a reply it never sends");
            require(int(fields.size()) == corvanet::protocol::FieldCount(Direction::Reply, fields[0]),
                    "a reply with the wrong field count");
            if (fields[0] == "1")
                require(fields[1] == "False", "a setup answer other than a refusal");
            else if (fields[0] == "2" || fields[0] == "3")
                require(kPorts.count(fields.back()) == 1, "a reply for no port");
        });
    require(!decoder.holdsPartialMessage(), "the server sent a partial message");
}

// Feeds the input to one server's socket as arrivals, the devices answering between them, and
// checks what the server sends.
void drive(World& world, fuzzing::ScriptedSocket& socket, const uint8_t* data, size_t size)
{
    corvanet::protocol::StreamDecoder replies;
    int round = 0;
    for (const fuzzing::Arrival& arrival : fuzzing::CutIntoArrivals(data, size)) {
        socket.arrive(QByteArray(arrival.bytes.data(), qsizetype(arrival.bytes.size())));
        QCoreApplication::processEvents();
        auto& device = *world.devices[size_t(round++ % 16)];
        device.takeTransmitted();
        device.sendToPort(QByteArray("echo Quiv48\xff", 12));
        QCoreApplication::processEvents();
        checkReplies(replies, socket.takeSent());
    }
}

void settleDevices(World& world)
{
    for (auto& device : world.devices)
        device->takeTransmitted();
    QCoreApplication::processEvents();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World world;
    corvanet::RecordingHost host;
    auto control = std::make_unique<corvanet::Tarlink>(host);
    control->InitProperties();
    control->setTerminalType(QStringLiteral("Server"));
    drive(world, static_cast<fuzzing::ScriptedSocket&>(CoreOf(*control).tcpTarlink()), data, size);
    require(host.messageBoxes.isEmpty(), "the server showed a message box");
    control.reset();
    settleDevices(world);

    // The same input to a session, which shares nothing process-wide with the control.
    auto connection = std::make_unique<fuzzing::ScriptedSocket>();
    fuzzing::ScriptedSocket& socket = *connection;
    auto session = std::make_unique<corvanet::ServerSession>(std::move(connection), host);
    QCoreApplication::processEvents();
    drive(world, socket, data, size);
    require(host.messageBoxes.isEmpty(), "a session showed a message box");
    session.reset();
    settleDevices(world);
    return 0;
}
