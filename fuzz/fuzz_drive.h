// SPDX-License-Identifier: GPL-3.0-or-later
// A temporary drive for the fuzz targets: <base>/drive is drive C, a fixed tree of files, folders,
// host names that need 8.3 aliases and links that point outside; <base>/outside holds what no
// request may reach. The tree is rebuilt before every input so that each input starts alike.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "host/dos/linux_dos_impl.h"

namespace torbel::fuzz {

class FuzzDrive {
 public:
  FuzzDrive();
  ~FuzzDrive();
  FuzzDrive(const FuzzDrive&) = delete;
  FuzzDrive& operator=(const FuzzDrive&) = delete;

  // Removes whatever the last input left in the drive and writes the fixed tree again.
  void Reset();
  // A DOS layer over the drive (C:, the current drive, at its root) and a write-protected drive
  // A: on <base>/floppy, which must stay as it is too.
  std::unique_ptr<host::dos::LinuxDos> MakeDos() const;
  // Aborts when anything beside the drive folders was created, changed or removed.
  void CheckOutsideUntouched() const;

  const std::string& base() const { return base_; }
  std::string drive() const { return base_ + "/drive"; }

 private:
  std::map<std::string, std::string> Snapshot() const;

  std::string base_;
  std::map<std::string, std::string> environment_;
  std::map<std::string, std::string> outside_;
};

// Stops the fuzzer with a message: a finding that is no sanitizer report.
[[noreturn]] void Finding(const char* what);

}  // namespace torbel::fuzz
