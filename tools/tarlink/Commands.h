#pragma once

#include <QCommandLineOption>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class QCommandLineParser;

namespace corvanet {

// The commands of tarlink: what each is for, the options it takes and its own help text.
struct CommandInfo {
    QString name;
    QString synopsis;    // the arguments after the command, e.g. "HOST[:PORT]"
    QString summary;     // one line, for the list of commands
    QString description; // its whole help text, before its options
    QStringList options; // the names of the options it takes
};

const QList<CommandInfo>& Commands();
const CommandInfo* CommandNamed(const QString& name);

// tarlink --help: the commands, one line each, and how to get a command's own help.
QString GlobalHelp();
// tarlink COMMAND --help: the command's text and the options it takes, described as in `all`.
QString CommandHelp(const CommandInfo& command, const QList<QCommandLineOption>& all);

// The first option given on the command line that the command does not take; nullopt when
// every one belongs to it.
std::optional<QString> ForeignOption(const CommandInfo& command, const QCommandLineParser& parser);

} // namespace corvanet
