#pragma once

#include <QString>

namespace corvanet {

// "tarlink list --browse [SECONDS]": asks the Avahi daemon for every tarlink server on the local
// network and prints one line per server, sorted by name:
//   NAME <tab> ADDRESS <tab> PORT <tab> COM1,COM2 (or -) <tab> tls|plain
// Names from the network are printed with control characters escaped. Without SECONDS it waits
// until the daemon has told what it knows (at most a few seconds); with SECONDS it watches that
// long. When more records are advertised than the browser looks up at a time (512), the lines
// printed are the servers looked up so far and a warning on stderr says the list is cut and how
// many records wait. Returns the exit code: 0 (also when none was found), 1 when the daemon cannot be used,
// 2 when SECONDS is not understood.
int BrowseServers(const QString& secondsText);

} // namespace corvanet
