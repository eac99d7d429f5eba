#include "PtyLineSettings.h"

namespace corvanet {

namespace {

// A program that set B0 (or a speed without a standard code) leaves the remote speed to a sane
// default.
constexpr qint32 kSpeedWithoutCode = 115200;

} // namespace

PtyLineSettings PtyLineSettings::of(const termios& attributes)
{
    PtyLineSettings result;
    result.line = SerialSettings::fromTermios(attributes, kSpeedWithoutCode);
    result.settings = result.line.toString().toStdString();
    result.handshake = std::to_string(SerialSettings::handshakingOf(result.line.flow()));
    return result;
}

} // namespace corvanet
