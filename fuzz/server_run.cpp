// SPDX-License-Identifier: GPL-3.0-or-later
#include "fuzz/server_run.h"

#include "catalog/message_table.h"
#include "fuzz/device_script.h"
#include "tests/fake/fake_platform.h"

namespace torbel::fuzz {

void ApplyOptionByte(options::ServerOptions& options, uint8_t bits) {
  options.Verbose = bits & 1;
  options.Quiet = (bits >> 1) & 1;
  options.Slow = (bits >> 2) & 1;
  options.CtrlZOnSuccess = (bits >> 3) & 1;
  options.Chirps = (bits >> 4) & 1;
}

void ServeInput(FuzzDrive& drive, const uint8_t* data, size_t size,
                const std::function<void(server::Session&)>& serve) {
  if (size == 0) return;
  drive.Reset();
  fake::FakePlatform fake;
  std::unique_ptr<host::dos::LinuxDos> dos = drive.MakeDos();
  platform::Platform pc{fake.serial, fake.clock, fake.console, fake.speaker, *dos};
  core::Context context(pc);
  catalog::AddBuiltInMessages(context.messages);
  dos->InstallCriticalErrorHandler(&context.replies);
  ApplyOptionByte(context.options, data[0]);
  Watchdog watchdog(fake, ScheduleDeviceBytes(fake, data + 1, size - 1));
  context.link.SetKeyPoller(&watchdog);
  context.link.OpenPort();
  {
    server::Session session(context);
    try {
      serve(session);
    } catch (const InputServed&) {
    }
    // fake::ScriptEnded is not caught: a wait without a deadline, which the keys cannot end,
    // or a spinning wait then stops the run where it was thrown, with its stack.
  }
  if (fake.clock.empty_waits != 0) Finding("a wait that spins");
  drive.CheckOutsideUntouched();
}

}  // namespace torbel::fuzz
