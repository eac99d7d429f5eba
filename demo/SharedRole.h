#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace corvanet {
class Host;
class Tarlink;
}

namespace pelmora {

// The role, Client or Server, that every Tarlink of the program shares: the control acts in
// the role set last, so a server console opened after the client console (or the other way
// round) leaves the other console's control in the wrong role: its connection gets no answers,
// or its server answers no client. Each console takes the role before it acts for the person (at
// load and at each button or key that reaches its control), so a console works again as soon as
// it is used. Taking the role from the other console, while that one is open, tells the person
// what this means, in words. When the console that holds the role closes, the one that held it
// before (if still open) has it again.
class SharedRole {
public:
    enum class Console { Client, Server };

    static SharedRole& instance();

    // `console` takes the role for `control`. When another open console held it, the person is
    // told through `host`: at once, or (told = Later) from the event loop, for a console that is
    // still being built and not shown yet.
    enum class Tell { Now, Later };
    void take(QWidget* console, Console kind, corvanet::Tarlink& control, corvanet::Host& host, Tell told = Tell::Now);
    // `console` goes (before its control does).
    void leave(QWidget* console);

    // The console that acted in the role last; null when none is open.
    QWidget* holder() const;

    // What the person is told when `taker` takes the role from the other console.
    static QString takenNotice(Console taker);

private:
    struct Entry {
        QPointer<QWidget> console;
        Console kind;
        corvanet::Tarlink* control;
    };
    QList<Entry> m_open; // the open consoles, the holder last
};

} // namespace pelmora
