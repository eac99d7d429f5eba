/*
 * Runs the list command: parses HOST[:PORT], connects a ClientSession, asks for the port listing
 * and prints one COM line per number, returning the exit code.
 */
#include "ListCommand.h"

#include "Say.h"
#include "remote/ClientSession.h"

#include <QStringList>

#include <cstdio>

namespace corvanet {

namespace {
constexpr int kConnectTimeoutMs = 10000;
constexpr int kReplyTimeoutMs = 10000;
} // namespace

int ListRemotePorts(const QString& hostAndPort, const TransportOptions& transport)
{
    QString error;
    const std::optional<ServerAddress> address = ServerAddress::parse(hostAndPort, &error);
    if (!address) {
        sayError(error);
        return 2;
    }
    ClientSession client(transport);
    QObject::connect(&client, &ClientSession::warning, &sayWarning);
    QObject::connect(&client, &ClientSession::replyReceived, [](const protocol::Message& reply) {
        // Only a notice reply with at least two parts is shown, and its second part is the text.
        if (reply.size() >= 2 && protocol::KindOf(protocol::Direction::Reply, reply[0]) == protocol::Kind::NoticeReply)
            sayNotice(reply[1]);
    });
    std::optional<std::string> list;
    // The listing is asked for only once connected, so error holds the reason of whichever step
    // failed.
    if (client.connectTo(*address, kConnectTimeoutMs, &error))
        list = client.requestPortList(kReplyTimeoutMs, &error);
    if (!list) {
        sayError(error);
        return 1;
    }
    client.flushAndClose(1000);
    // The listing is COM numbers each followed by a blank, e.g. "1 2 5 ".
    const QStringList numbers = QString::fromLatin1(list->data(), qsizetype(list->size())).split(u' ', Qt::SkipEmptyParts);
    // An empty listing still succeeds: exit code 0, with a note in place of the lines.
    if (numbers.isEmpty())
        say(QStringLiteral("the server at %1 cannot open any port now").arg(hostAndPort));
    for (const QString& number : numbers)
        std::fprintf(stdout, "COM%s\n", qPrintable(number));
    return 0;
}

} // namespace corvanet
