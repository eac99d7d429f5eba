#pragma once

#include <QString>

#include <optional>

struct termios;

namespace corvanet {

// The local end of an attached remote port: a pseudo-terminal in raw mode whose master tells of
// every termios change the program makes on the slave (EXTPROC with packet mode), plus the
// symlink a program opens it by.
struct LocalPty {
    int master = -1;
    int slave = -1; // held open, so the pty lives while no program has the link open
    QString slavePath;

    // Opens the pty (master non-blocking, both close-on-exec) at 115200 bit/s, 8N1; leaves its
    // attributes in *attributes. False with the reason in *error.
    bool open(termios* attributes, QString* error);
    void close();
};

// Makes `link` a symlink to `target`, replacing a symlink left there by an earlier run (anything
// else is kept and refused). False with the reason in *error.
bool CreatePtyLink(const QString& link, const QString& target, QString* error);

// The folder for links nobody named: $XDG_RUNTIME_DIR/tarlink, else /tmp/tarlink-UID, made
// private to the user; a /tmp folder that someone else owns is refused.
std::optional<QString> DefaultLinkFolder(QString* error);

// The link of a remote port nobody named: FOLDER/HOST-NAME, with every '/' and ':' of the host
// made '_' so that an IPv6 address or a name with a slash stays one file name.
QString DefaultLinkPath(const QString& folder, QString host, const QString& name);

} // namespace corvanet
