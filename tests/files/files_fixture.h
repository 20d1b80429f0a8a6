// SPDX-License-Identifier: GPL-3.0-or-later
// The file services under test: the fake PC (virtual clock, scripted line and keyboard, recorded
// console and tones) with the Linux DOS layer on fresh temporary folders: drive C (current at
// start), drive A, and drive W as a write-protected disk. Every DOS call goes through a
// FaultyDos, which passes calls on until a test injects a failure, and the command interpreter
// can be scripted.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "link/link.h"
#include "platform/platform.h"
#include "tests/fake/fake_platform.h"
#include "tests/host/dos/faulty_dos.h"

namespace torbel::files {

// The hot-key poll as far as these tests need it: ESC leaves through ExitJump.
class EscapePoller : public link::KeyPoller {
 public:
  explicit EscapePoller(platform::Console& console) : console_(console) {}
  void PollConsoleKeys() override;

 private:
  platform::Console& console_;
};

// A DOS whose command interpreter, once scripted, prints a given text, and whose COMSPEC can be
// set or removed.
class ScriptedDos : public torbel::testing::FaultyDos {
 public:
  explicit ScriptedDos(platform::Dos& inner) : FaultyDos(inner) {}

  std::optional<std::string> GetEnvironment(std::string_view name) override;
  int RunCommand(std::string_view command_line, std::string& output) override;

  // The text that DIR writes (lines ended by CR LF); set to script the interpreter.
  std::optional<std::string> dir_output;
  // When set, the value of COMSPEC: "" for an empty variable, nullopt for none.
  std::optional<std::optional<std::string>> comspec;
  std::vector<std::string> commands_run;
};

// The host folders of the drives, set in the environment before the DOS layer reads it.
struct DriveFolders {
  DriveFolders();
  ~DriveFolders();
  std::filesystem::path base;
  std::filesystem::path c;
  std::filesystem::path a;
  std::filesystem::path w;  // read-only: writes fail as on a write-protected disk
};

class FilesTest : public ::testing::Test {
 protected:
  FilesTest();

  // Host files and folders of drive C, by relative host path ("NOTES/A.TXT").
  void Put(const std::string& relative, const std::string& content) const;
  void MakeReadOnly(const std::string& relative) const;
  void PutDirectory(const std::string& relative) const;
  std::string Get(const std::string& relative) const;
  bool Exists(const std::string& relative) const;

  const std::string& Sent() const { return fake.serial.sent; }
  const std::string& Console() const { return fake.console.output; }
  // How many tones of this pitch have sounded: 1000 Hz is the reply tone, 1500 Hz a chirp.
  size_t TonesOf(uint16_t hz) const;
  // The current drive and directory as DOS reports them, "C:\NOTES".
  std::string CurrentDirectory() const;

  fake::FakePlatform fake;
  DriveFolders drives;
  std::unique_ptr<platform::Dos> linux_dos;
  ScriptedDos dos;
  platform::Platform pc;
  core::Context context;
  EscapePoller poller;
};

}  // namespace torbel::files
