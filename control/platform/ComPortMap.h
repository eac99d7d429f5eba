#pragma once

#include <QMap>
#include <QString>

namespace corvanet {

// Where COM port number n lives on this machine. The network only ever carries the number; the
// server resolves it here, in this order:
//   1. a mapping set by the hosting program (for example from a "--com 3=/dev/ttyUSB0" option),
//   2. the environment variable CORVANET_COMn (e.g. CORVANET_COM3=/dev/pts/5), when not empty,
//   3. /dev/ttyS{n-1}, unless the host program asked to serve mapped numbers only: then a
//      number without a mapping names no device at all.
// Process-wide; safe to call from any thread.
class ComPortMap {
public:
    static void setMapping(int number, const QString& devicePath);
    static void clearMapping(int number);
    static void clearMappings();

    // The device path of COM port `number` (1 = COM1), resolved as above at the time of the call;
    // empty when the number is not served.
    static QString devicePath(int number);

    // When on, only the numbers mapped by setMapping() or CORVANET_COMn are served, so that a
    // number a client sends never reaches an arbitrary /dev/ttyS device.
    static void setMappedNumbersOnly(bool on);
    // True when setMapping() or a non-empty CORVANET_COMn variable maps any number.
    static bool anyMappingGiven();
    // What a program that serves its ports to the network sets up from its options: the given
    // mappings, and only mapped numbers (here or by CORVANET_COMn) are served. With none, nothing
    // is: a fresh install exposes no device until the operator names one.
    static void serveMappings(const QMap<int, QString>& devicePaths);
};

} // namespace corvanet
