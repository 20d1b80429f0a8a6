// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/line_settings.h"

#include <gtest/gtest.h>

namespace torbel::host {
namespace {

// Checks the conversion of a PC divisor to a termios speed, the time one character takes on the
// line, and the raw mode set on a port. Each is a plain function, tested without opening a device.
TEST(LineSettings, DivisorsGiveTheNearestStandardSpeed) {
  struct Case {
    uint16_t divisor;
    unsigned baud;
    speed_t code;
  };
  // The speed asked for is 115200 / divisor. Divisor 4 means 28800, equally far from 19200 and
  // 38400, and the faster is expected; 0 and 65535 both end at 50.
  const Case cases[] = {
      {1, 115200, B115200}, {2, 57600, B57600}, {3, 38400, B38400}, {6, 19200, B19200},
      {12, 9600, B9600},    {4, 38400, B38400}, {5, 19200, B19200}, {7, 19200, B19200},
      {96, 1200, B1200},    {1047, 110, B110},  {0, 50, B50},       {65535, 50, B50},
  };
  for (const Case& c : cases) {
    const LineSpeed s = SpeedForDivisor(c.divisor);
    EXPECT_EQ(s.baud, c.baud) << c.divisor;
    EXPECT_EQ(s.code, c.code) << c.divisor;
  }
}

TEST(LineSettings, CharacterTimeIsElevenBits) {
  // 11 bits at 19200 baud take 572916.67 ns; the fraction is cut off.
  EXPECT_EQ(CharacterTimeNs(19200), 572916u);
  EXPECT_EQ(CharacterTimeNs(38400), 286458u);
}

TEST(LineSettings, RawLineIs8N2WithoutDriverFlowControl) {
  // Starts with the unwanted flags set, so the checks below fail unless MakeRawLine clears them.
  termios t = {};
  t.c_iflag = IXON | IXOFF | ICRNL | ISTRIP;
  t.c_oflag = OPOST | ONLCR;
  t.c_lflag = ICANON | ECHO | ISIG;
  t.c_cflag = PARENB | CS7 | CRTSCTS;
  MakeRawLine(t, B19200);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_NE(t.c_cflag & CSTOPB, 0u);
  EXPECT_EQ(t.c_cflag & (PARENB | CRTSCTS), 0u);
  EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
  EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B19200));
}

}  // namespace
}  // namespace torbel::host
