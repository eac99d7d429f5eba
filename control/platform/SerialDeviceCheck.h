#pragma once

#include <QString>

namespace corvanet {

// Whether the serial device at `path` could be opened now, judged without opening it: the path
// (after symlinks) is a character device this process may read and write, a UART behind a
// /dev/ttyS name is really there (the kernel makes such names for absent ones too), and no live
// process holds the device's lock file (the one Qt Serial Port and UUCP-style programs take).
// Safe to call from any thread.
bool SerialDeviceLooksFree(const QString& path);

} // namespace corvanet
