// SPDX-License-Identifier: GPL-3.0-or-later
// The drive letters and the host folders behind them, from TORBEL_DRIVE_A to TORBEL_DRIVE_Z
// ("/srv/disk", or "/srv/disk:ro" for a write-protected drive); with none set, C: is the folder
// the server was started in.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace torbel::host::dos {

struct Drive {
  bool mapped = false;
  std::string folder;  // absolute host path
  bool read_only = false;
  std::vector<std::string> directory;  // the current directory as DOS components
};

struct DriveSetup {
  std::array<Drive, 26> drives;
  uint8_t current = 2;  // C:, or the lowest mapped letter when C: is not mapped
};

using EnvironmentLookup = std::function<const char*(const char* name)>;

// The mapping, the folders made absolute against `start_folder`.
DriveSetup ReadDriveSetup(const EnvironmentLookup& lookup, const std::string& start_folder);

// What is served, one line a mapped drive in letter order: "C: /home/u/shared", and a
// read-only drive as it is set, "D: /srv/manuals:ro".
std::string DriveMap(const DriveSetup& setup);

// One line for each mapped drive whose folder is not a folder (missing, or a file): that drive
// is not ready until the folder appears.
std::vector<std::string> DriveWarnings(const DriveSetup& setup);

// The host components of `path` below `folder` ("a/b" for folder/a/b), after resolving both
// with realpath; false when `path` does not lie inside `folder`.
bool PlaceInside(const std::string& folder, const std::string& path, std::string& relative);

}  // namespace torbel::host::dos
