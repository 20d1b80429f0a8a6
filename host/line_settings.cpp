// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/line_settings.h"

namespace torbel::host {

namespace {

// Maps a UART divisor to the nearest speed termios offers, and fills a termios structure for raw
// traffic at a given speed. Neither function touches a device; the caller applies the result.
constexpr LineSpeed kStandardSpeeds[] = {
    {B50, 50},       {B75, 75},         {B110, 110},   {B134, 134},     {B150, 150},
    {B200, 200},     {B300, 300},       {B600, 600},   {B1200, 1200},   {B1800, 1800},
    {B2400, 2400},   {B4800, 4800},     {B9600, 9600}, {B19200, 19200}, {B38400, 38400},
    {B57600, 57600}, {B115200, 115200},
};

}  // namespace

LineSpeed SpeedForDivisor(uint16_t divisor) {
  // Divisor 0 asks for about 1.76 baud and so ends at the slowest entry, 50.
  const double wanted = 115200.0 / (divisor == 0 ? 65536.0 : divisor);
  LineSpeed best = kStandardSpeeds[0];
  double best_distance = 1e18;
  for (const LineSpeed& s : kStandardSpeeds) {
    // Nearest by ratio: 28800 baud (divisor 4) is nearer to 38400 than to 19200.
    const double distance = s.baud > wanted ? s.baud / wanted : wanted / s.baud;
    if (distance < best_distance) {
      best = s;
      best_distance = distance;
    }
  }
  return best;
}

void MakeRawLine(termios& t, speed_t speed) {
  // Has to run first: cfmakeraw clears IGNBRK, which is set again below, and leaves IXOFF, IXANY,
  // CSTOPB and CLOCAL as it finds them.
  cfmakeraw(&t);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
  t.c_iflag |= IGNBRK;
  // With HUPCL off, closing the port does not drop the modem control lines.
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CRTSCTS | HUPCL);
  t.c_cflag |= CS8 | CSTOPB | CLOCAL | CREAD;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
}

}  // namespace torbel::host
