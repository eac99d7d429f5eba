#pragma once

#include <QCommandLineOption>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class QCommandLineParser;

namespace corvanet {

// An option as one command shows it in its help. Options that several commands take may mean
// something else to each (--com names a device for serve, a link for attach): such a command
// gives its own words, and its own value name where the value differs.
struct CommandOption {
    QString name;
    QString words = {};     // empty: the option's own description
    QString valueName = {}; // empty: the option's own value name
};

// The commands of tarlink: what each is for, the options it takes and its own help text.
struct CommandInfo {
    QString name;
    QStringList synopses;        // each form of its arguments, e.g. "HOST[:PORT]": one usage line each
    QString summary;             // one line, for the list of commands
    QString description;         // its whole help text, before its options: paragraphs, filled when shown
    QList<CommandOption> options; // the options it takes, in the order its help lists them

    bool takes(const QString& option) const;
};

const QList<CommandInfo>& Commands();
const CommandInfo* CommandNamed(const QString& name);

// Every line of the help fits in this many columns.
constexpr int kHelpWidth = 80;

// tarlink --help: the commands, one line each, and how to get a command's own help.
QString GlobalHelp();
// tarlink COMMAND --help: the command's text and the options it takes, in the command's words
// where it has its own, else as described in `all`.
QString CommandHelp(const CommandInfo& command, const QList<QCommandLineOption>& all);

// The first option given on the command line that the command does not take; nullopt when
// every one belongs to it.
std::optional<QString> ForeignOption(const CommandInfo& command, const QCommandLineParser& parser);

} // namespace corvanet
