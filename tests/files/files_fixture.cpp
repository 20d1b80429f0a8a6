// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/files/files_fixture.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "catalog/message_table.h"
#include "host/dos/linux_dos.h"
#include "server/exit_jump.h"

namespace torbel::files {

namespace fs = std::filesystem;

// These pieces put a Linux DOS layer on temporary host folders and wire it, through a scriptable
// wrapper, to the fake PC and the server's context. DriveFolders publishes the folders in the
// environment, the DOS layer is created after that, and tests then prepare and inspect drive C
// through the host file system. ESC throws ExitJump out of the poll, while another waiting key is
// read and dropped.
void EscapePoller::PollConsoleKeys() {
  if (console_.KeyWaiting() && console_.ReadKey() == 0x1B) throw server::ExitJump{1};
}

std::optional<std::string> ScriptedDos::GetEnvironment(std::string_view name) {
  if (name == "COMSPEC" && comspec.has_value()) {
    // The outer optional says whether COMSPEC is scripted; inside it, nullopt and "" both read as
    // no variable.
    if (!comspec->has_value() || (*comspec)->empty()) return std::nullopt;
    return *comspec;
  }
  return FaultyDos::GetEnvironment(name);
}

int ScriptedDos::RunCommand(std::string_view command_line, std::string& output) {
  commands_run.emplace_back(command_line);
  if (!dir_output.has_value()) return FaultyDos::RunCommand(command_line, output);
  output = *dir_output;
  return 0;
}

DriveFolders::DriveFolders() {
  std::string tmpl = (fs::temp_directory_path() / "torbel-files-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs the string's own writable buffer.
  base = mkdtemp(tmpl.data());
  c = base / "c";
  a = base / "a";
  w = base / "w";
  for (const fs::path& p : {c, a, w}) fs::create_directory(p);
  // Drive settings inherited from the developer's shell must not reach the tests.
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    unsetenv((std::string("TORBEL_DRIVE_") + letter).c_str());
  }
  setenv("TORBEL_DRIVE_C", c.c_str(), 1);
  setenv("TORBEL_DRIVE_A", a.c_str(), 1);
  setenv("TORBEL_DRIVE_W", (w.string() + ":ro").c_str(), 1);
}

DriveFolders::~DriveFolders() {
  std::error_code ignored;
  // Removing entries needs write permission on the folder; the error_code overloads keep the
  // destructor from throwing.
  fs::permissions(base, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(base, ignored);
}

// Members initialize in declaration order, so drives has set the environment before CreateLinuxDos
// runs.
FilesTest::FilesTest()
    : linux_dos(host::CreateLinuxDos("/opt/torbel/torbel")),
      dos(*linux_dos),
      pc{fake.serial, fake.clock, fake.console, fake.speaker, dos},
      context(pc),
      poller(fake.console) {
  catalog::AddBuiltInMessages(context.messages);
  dos.InstallCriticalErrorHandler(&context.replies);
  context.link.SetKeyPoller(&poller);
  context.link.OpenPort();
}

void FilesTest::Put(const std::string& relative, const std::string& content) const {
  fs::path path = drives.c / relative;
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

void FilesTest::MakeReadOnly(const std::string& relative) const {
  fs::permissions(drives.c / relative,
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

void FilesTest::PutDirectory(const std::string& relative) const {
  fs::create_directories(drives.c / relative);
}

std::string FilesTest::Get(const std::string& relative) const {
  std::ifstream in(drives.c / relative, std::ios::binary);
  // A missing file also gives "", so only Exists tells it from an empty one.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool FilesTest::Exists(const std::string& relative) const {
  return fs::exists(drives.c / relative);
}

size_t FilesTest::TonesOf(uint16_t hz) const {
  size_t count = 0;
  for (const fake::FakeSpeaker::Tone& tone : fake.speaker.tones) count += tone.hz == hz ? 1 : 0;
  return count;
}

std::string FilesTest::CurrentDirectory() const {
  std::string path;
  // Asking linux_dos directly bypasses failures injected into dos. Drive 2 with path NOTES gives
  // "C:\NOTES".
  linux_dos->GetCurrentDirectory(0, path);
  return std::string(1, static_cast<char>('A' + linux_dos->GetCurrentDrive())) + ":\\" + path;
}

}  // namespace torbel::files
