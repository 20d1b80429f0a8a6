// SPDX-License-Identifier: GPL-3.0-or-later
#include "fuzz/device_script.h"

#include <algorithm>
#include <string>

#include "fuzz/fuzz_drive.h"
#include "protocol/control_bytes.h"

namespace torbel::fuzz {

namespace {

constexpr uint64_t kPauseStepNs = 50 * fake::kMs;
constexpr uint64_t kSecondNs = 1000 * fake::kMs;
// The longest wait for a byte is 181 ticks (about 10 s); tones and pauses add less than a
// second. A longer stretch without a look at the keys means ESC would go unheard.
constexpr uint64_t kLongestUnpolledNs = 30 * kSecondNs;
// Silence from the server this long after the device's last byte: it waits for a request.
constexpr uint64_t kServedQuietNs = 40 * kSecondNs;
// Every retry series of the transfers is bounded (ten invitations, six rejections, ten start
// requests of up to 10 s each): still talking this long after the device fell silent is a hang.
constexpr uint64_t kLongestTailNs = 20 * 60 * kSecondNs;

uint64_t Since(uint64_t now, uint64_t then) {
  return now > then ? now - then : 0;
}

}  // namespace

uint64_t ScheduleDeviceBytes(fake::FakePlatform& fake, const uint8_t* data, size_t size) {
  uint64_t at = fake.clock.NowNs();
  std::string run;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] != kPauseEscape || i + 1 == size || data[i + 1] == kPauseEscape) {
      run.push_back(static_cast<char>(data[i]));
      if (data[i] == kPauseEscape) ++i;
      continue;
    }
    fake.serial.ArriveAt(at, run);
    run.clear();
    at += kPauseStepNs * data[++i];
  }
  // A raw stream paused by XOFF waits for XON or ESC at the PC, by design without a deadline;
  // the device ends by releasing any pause it caused.
  run.push_back(static_cast<char>(protocol::kXon));
  fake.serial.ArriveAt(at, run);
  return at;
}

void Watchdog::PollConsoleKeys() {
  const uint64_t now = fake_.clock.NowNs();
  // While the device still sends, it may hold a raw stream paused for as long as it likes (the
  // pause reads the keys itself); once it is done, every wait must come back to the keys.
  if (fake_.serial.Pending() != 0) {
    last_poll_ = 0;
    return;
  }
  if (last_poll_ != 0 && Since(now, last_poll_) > kLongestUnpolledNs) {
    Finding("a wait that does not look at the keys");
  }
  last_poll_ = now;
  const uint64_t last_sent = fake_.serial.sent_at.empty() ? 0 : fake_.serial.sent_at.back();
  const uint64_t quiet_since = std::max(last_sent, last_arrival_);
  if (Since(now, last_arrival_) > kLongestTailNs)
    Finding("the server keeps talking to a silent device");
  if (Since(now, quiet_since) > kServedQuietNs) throw InputServed{};
  // An idle server waits for the next request without a deadline, until a byte or a key: the
  // clock wakes it to be looked at again as often as the keys must be, until it has been quiet
  // long enough to tell that it was served. A wait that does not look at the keys is not
  // woken again and still ends the run where it waits.
  fake_.clock.wake_at = now + kLongestUnpolledNs;
}

}  // namespace torbel::fuzz
