// SPDX-License-Identifier: GPL-3.0-or-later
// A copy of the built server alone in a fresh folder, where the test places the catalogue
// TORBEL.MSG that the copy finds beside its own file.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/device_link.h"
#include "tests/e2e/server_process.h"

namespace torbel::catalog_e2e {

class ProgramCopy {
 public:
  ProgramCopy();
  ~ProgramCopy();
  ProgramCopy(const ProgramCopy&) = delete;
  ProgramCopy& operator=(const ProgramCopy&) = delete;

  // True when the program was copied.
  bool ready() const { return ready_; }
  void WriteCatalogue(std::string_view bytes, bool read_only = false) const;
  // The catalogue's bytes; "<missing>" when there is none.
  std::string ReadCatalogue() const;
  // Starts the copy with `args` (and `env` besides) on a fresh line and console.
  std::unique_ptr<e2e::ServerProcess> Start(
      const std::vector<std::string>& args,
      const std::map<std::string, std::string>& env = {}) const;
  // A folder of the copy's own, removed with it, to stand for the user's configuration home.
  std::string config_home() const { return folder_ + "/config"; }

 private:
  std::string catalogue() const { return folder_ + "/TORBEL.MSG"; }

  std::string folder_;
  std::string program_;
  bool ready_ = false;
};

// True when the server answers the speed query with '3'. Bytes sent before the server has
// opened its port are lost, so the query is repeated for up to `attempts` tries.
bool AnswersSpeedQuery(client::DeviceLink& device, int attempts = 15);

}  // namespace torbel::catalog_e2e
