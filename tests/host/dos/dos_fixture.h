// SPDX-License-Identifier: GPL-3.0-or-later
// Real temporary folders as drives, a recording critical-error handler, and host file helpers
// for the tests of the Linux DOS layer.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/dos/linux_dos_impl.h"
#include "platform/dos.h"

namespace torbel::testing {

// A fresh folder below the system's temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

class RecordingHandler : public platform::CriticalErrorHandler {
 public:
  platform::CriticalAnswer OnCriticalError(uint16_t info, uint16_t code) override {
    calls.emplace_back(info, code);
    return answer;
  }
  std::vector<std::pair<uint16_t, uint16_t>> calls;
  platform::CriticalAnswer answer = platform::CriticalAnswer::kFail;
};

void WriteHostFile(const std::string& path, const std::string& content);
std::string ReadHostFile(const std::string& path);
bool HostExists(const std::string& path);
void MakeHostFolder(const std::string& path);

// Every entry FindFirst and FindNext report for the pattern and mask, by name.
std::vector<std::string> FindNames(platform::Dos& dos, std::string_view pattern, uint8_t mask);

class DosTest : public ::testing::Test {
 protected:
  // C: is the temporary folder unless the test maps drives itself before calling Dos().
  void Map(char letter, const std::string& value) {
    environment_[std::string("TORBEL_DRIVE_") + letter] = value;
  }
  void SetEnv(const std::string& name, const std::string& value) { environment_[name] = value; }
  host::dos::LinuxDos& Dos(const std::string& start_folder = "");
  std::unique_ptr<host::dos::LinuxDos> MakeDos(const std::string& start_folder = "");

  TempFolder folder_;
  RecordingHandler handler_;
  std::map<std::string, std::string> environment_;
  std::unique_ptr<host::dos::LinuxDos> dos_;
};

}  // namespace torbel::testing
