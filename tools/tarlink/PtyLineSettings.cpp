#include "PtyLineSettings.h"

namespace corvanet {

namespace {

struct SpeedEntry {
    speed_t code;
    int bitsPerSecond;
};

constexpr SpeedEntry kSpeeds[] = {
    {B50, 50},         {B75, 75},         {B110, 110},       {B134, 134},       {B150, 150},
    {B200, 200},       {B300, 300},       {B600, 600},       {B1200, 1200},     {B1800, 1800},
    {B2400, 2400},     {B4800, 4800},     {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
    {B57600, 57600},   {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B500000, 500000},
    {B576000, 576000}, {B921600, 921600}, {B1000000, 1000000}, {B1152000, 1152000},
    {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000},
    {B3500000, 3500000}, {B4000000, 4000000},
};

int bitsPerSecondOf(speed_t code)
{
    for (const SpeedEntry& entry : kSpeeds) {
        if (entry.code == code)
            return entry.bitsPerSecond;
    }
    return 0; // B0 (hang up) or unknown: no speed of its own
}

char parityLetterOf(tcflag_t cflag)
{
    if (!(cflag & PARENB))
        return 'N';
    if (cflag & CMSPAR)
        return (cflag & PARODD) ? 'M' : 'S';
    return (cflag & PARODD) ? 'O' : 'E';
}

int dataBitsOf(tcflag_t cflag)
{
    switch (cflag & CSIZE) {
    case CS5: return 5;
    case CS6: return 6;
    case CS7: return 7;
    default: return 8;
    }
}

} // namespace

PtyLineSettings PtyLineSettings::of(const termios& attributes)
{
    int speed = bitsPerSecondOf(cfgetospeed(&attributes));
    if (speed == 0)
        speed = 115200; // a program that set B0 leaves the remote speed to a sane default
    PtyLineSettings result;
    result.settings = std::to_string(speed) + ',' + parityLetterOf(attributes.c_cflag) + ','
                      + std::to_string(dataBitsOf(attributes.c_cflag)) + ','
                      + ((attributes.c_cflag & CSTOPB) ? "2" : "1");
    const bool software = (attributes.c_iflag & (IXON | IXOFF)) != 0;
    const bool hardware = (attributes.c_cflag & CRTSCTS) != 0;
    result.handshake = hardware ? (software ? "3" : "2") : (software ? "1" : "0");
    return result;
}

} // namespace corvanet
