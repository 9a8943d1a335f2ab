// The one termios speed table: every rate the tool offers is there, each constant is one the OS
// takes, and no two rows share a rate or a constant (a copy-and-paste slip would).
#include "serial/platform/termios_speeds.h"

#include <gtest/gtest.h>

#include <set>

namespace speeds = tavrel::serial::platform::termios_speed;

namespace {

TEST(TermiosSpeeds, StandardRatesTranslateBothWays) {
  for (std::int32_t baud : {50, 75, 110, 134, 150, 200, 300, 600, 1200, 1800, 2400, 4800, 9600,
                            19200, 38400, 57600, 115200, 230400}) {
    SCOPED_TRACE(baud);
    speed_t speed = 0;
    ASSERT_TRUE(speeds::SpeedFromBaud(baud, &speed));
    EXPECT_EQ(speeds::BaudFromSpeed(speed), baud);
  }
}

TEST(TermiosSpeeds, RowsAreDistinctAndTheOsTakesEachConstant) {
  std::set<std::int32_t> bauds;
  std::set<speed_t> constants;
  std::int32_t previous = 0;
  for (const speeds::SpeedEntry& e : speeds::AllSpeeds()) {
    SCOPED_TRACE(e.baud);
    EXPECT_GT(e.baud, previous) << "ascending";
    previous = e.baud;
    EXPECT_TRUE(bauds.insert(e.baud).second);
    EXPECT_TRUE(constants.insert(e.speed).second);
    termios tio{};
    ASSERT_EQ(cfsetospeed(&tio, e.speed), 0);
    EXPECT_EQ(cfgetospeed(&tio), e.speed);
  }
}

TEST(TermiosSpeeds, RatesWithoutAConstantAreRefused) {
  for (std::int32_t baud : {0, -9600, 1, 9601, 14400, 250000, 3000001}) {
    SCOPED_TRACE(baud);
    speed_t speed = B1200;
    EXPECT_FALSE(speeds::SpeedFromBaud(baud, &speed));
    EXPECT_EQ(speed, B1200) << "left alone";
  }
  EXPECT_EQ(speeds::BaudFromSpeed(B0), -1) << "B0 hangs up; it is no rate";
}

}  // namespace
