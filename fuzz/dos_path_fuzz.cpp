// SPDX-License-Identifier: GPL-3.0-or-later
// Random names and paths through the DOS path and name layer: the pure parts (splitting,
// resolving, 8.3 checks, aliases, wildcards) and the Linux DOS calls on a fixed tree with links
// that point outside. Whatever the name, a call acts inside the drive folder only.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_drive.h"
#include "host/dos/dos_names.h"
#include "host/dos/dos_path.h"

namespace {

namespace dos = torbel::host::dos;
using torbel::fuzz::Finding;

// Dot entries and empty parts are refused first, because resolving must have removed them. Only a
// caller that passes wild gets the looser pattern check.
bool IsDosComponent(const std::string& part, bool wild) {
  if (part == "." || part == ".." || part.empty()) return false;
  return wild ? dos::IsValidPattern(part) : dos::IsShortName(part, true);
}

void CheckResolve(const std::string& text, const std::vector<std::string>& base, bool wild) {
  dos::PathSpec spec;
  // A refusal, here or from ResolveParts, is a valid answer to random text; only paths that were
  // accepted are checked.
  if (!dos::SplitDosPath(text, spec)) return;
  std::vector<std::string> out;
  if (dos::ResolveParts(base, spec, wild, out) != 0) return;
  for (size_t i = 0; i < out.size(); ++i) {
    // Wildcards are allowed in the last component alone: of SUB, DEEP, *.TXT only index 2 may be a
    // pattern, and with wild false none may.
    if (!IsDosComponent(out[i], wild && i + 1 == out.size())) {
      Finding("a resolved component that is no DOS name");
    }
    if (out[i] != dos::UpperAscii(out[i])) Finding("a resolved component not upper-cased");
  }
  if (dos::JoinDosPath(out).size() > dos::kMaxPathText) Finding("a resolved path over the limit");
}

void CheckAliases(FuzzedDataProvider& input) {
  std::vector<std::string> names;
  const size_t count = input.ConsumeIntegralInRange<size_t>(1, 6);
  for (size_t i = 0; i < count; ++i) {
    std::string name = input.ConsumeRandomLengthString(40);
    // Skips what no host directory can list: empty names, dot entries and names with a slash or a
    // NUL. Repeated names are dropped below for the same reason, so names can end up shorter than
    // count, or empty.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos) {
      continue;
    }
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  const std::vector<std::string> dos_names = dos::AssignDosNames(names);
  if (dos_names.size() != names.size()) Finding("not one DOS name per host name");
  std::set<std::string> seen;
  for (const std::string& name : dos_names) {
    if (!dos::IsShortName(name, true) || name != dos::UpperAscii(name)) {
      Finding("an assigned name that is no upper-case 8.3 name");
    }
    // The names are already known to be upper-case here, so comparing the plain strings finds
    // every clash.
    if (!seen.insert(name).second) Finding("two host names with one DOS name");
  }
}

// Takes ownership, so the file is closed on return. A null file is a refused open and passes;
// otherwise the first 256 bytes are searched for the text that marks files outside the drive.
void CheckFile(std::unique_ptr<torbel::platform::File> file) {
  if (file == nullptr) return;
  uint8_t buffer[256];
  const long n = file->Read(buffer, sizeof buffer);
  // A negative count from a failed read would turn into a huge size, so it is taken as no text.
  const std::string text(reinterpret_cast<const char*>(buffer), n > 0 ? size_t(n) : 0);
  if (text.find("secret") != std::string::npos) Finding("a file outside the drive was read");
}

void CheckFind(dos::LinuxDos& linux_dos, const std::string& pattern, uint8_t mask) {
  torbel::platform::FindData find;
  int result = linux_dos.FindFirst(pattern, mask, find);
  // Stops after 100 entries so that a search that never ends cannot hang the run; reaching that
  // number is not itself a finding.
  for (int found = 0; result == 0 && found < 100; ++found) {
    const std::string& name = find.entry.name;
    if (name != "." && name != ".." && !dos::IsShortName(name, true)) {
      Finding("a directory search reported a name that is no 8.3 name");
    }
    result = linux_dos.FindNext(find);
  }
}

void CheckCurrentDirectory(dos::LinuxDos& linux_dos) {
  std::string path;
  if (linux_dos.GetCurrentDirectory(0, path) != 0) return;
  if (path.size() > dos::kMaxDirectoryText) Finding("a current directory over the limit");
  dos::PathSpec spec;
  // The text must parse back without a drive, as in SUB\DEEP, where spec.drive stays -1. An empty
  // path is accepted and not split.
  if (!path.empty() && (!dos::SplitDosPath(path, spec) || spec.drive != -1)) {
    Finding("a current directory that is no DOS path");
  }
  for (const std::string& part : spec.parts) {
    if (!IsDosComponent(part, false)) Finding("a current directory component that is no name");
  }
}

// Makes one random call. Most results are ignored, since refusing a random path is as right as
// obeying it; what is checked is the content of opened files, the names found and the current
// directory. Changes stay for the later calls of the same input, which can so meet files and
// directories made here.
void RunCall(dos::LinuxDos& linux_dos, FuzzedDataProvider& input) {
  const uint8_t call = input.ConsumeIntegralInRange<uint8_t>(0, 10);
  const std::string path = input.ConsumeRandomLengthString(90);
  int error = 0;
  switch (call) {
    case 0:
      linux_dos.ChangeDirectory(path);
      break;
    case 1:
      CheckFile(linux_dos.OpenFile(path, torbel::platform::OpenMode::kRead, error));
      break;
    case 2:
      CheckFile(linux_dos.OpenFile(path, torbel::platform::OpenMode::kReadWrite, error));
      break;
    case 3:
      // The mask clears 0x08, 0x10, 0x40 and 0x80 from the random attributes: 0xFF becomes 0x27.
      if (auto file =
              linux_dos.CreateNewFile(path, input.ConsumeIntegral<uint8_t>() & 0x27, error)) {
        file->Write(reinterpret_cast<const uint8_t*>("new"), 3);
      } else if (error == torbel::platform::kDosFileExists) {
        // A name taken is replaced as a received file replaces it.
        if (auto working = linux_dos.CreateWorkingFile(path, error)) {
          working->Write(reinterpret_cast<const uint8_t*>("new"), 3);
          working->Replace();
        }
      }
      break;
    case 4:
      linux_dos.DeleteFile(path);
      break;
    case 5:
      linux_dos.RenameFile(path, input.ConsumeRandomLengthString(90));
      break;
    case 6:
      linux_dos.MakeDirectory(path);
      break;
    case 7:
      linux_dos.RemoveDirectory(path);
      break;
    case 8:
      CheckFind(linux_dos, path, input.ConsumeIntegral<uint8_t>());
      break;
    case 9:
      linux_dos.FileExists(path);
      break;
    default:
      // Drives count from A as 0, so this selects A: or C:.
      linux_dos.SelectDrive(input.ConsumeBool() ? 0 : 2);
      break;
  }
  // Checked after every kind of call, because removing or renaming directories may affect the
  // current one as much as changing it does.
  CheckCurrentDirectory(linux_dos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Made once, on the first input, and shared by all later ones in the process.
  static torbel::fuzz::FuzzDrive drive;
  FuzzedDataProvider input(data, size);
  const std::vector<std::string> base = {"SUB", "DEEP"};
  // At most four texts are resolved, which leaves bytes of a longer input for the aliases and the
  // DOS calls.
  for (int i = 0; i < 4 && input.remaining_bytes() > 0; ++i) {
    const std::string text = input.ConsumeRandomLengthString(100);
    CheckResolve(text, base, input.ConsumeBool());
    const dos::FcbName name = dos::ToFcb(text);
    // The result is dropped: any answer is acceptable, as long as matching two arbitrary names
    // does not crash.
    dos::MatchFcb(name, dos::ToFcb(input.ConsumeRandomLengthString(16)));
  }
  CheckAliases(input);
  // The drive outlives the input, so it is reset before the new DOS layer is made; what an input
  // finds then depends on its own calls and not on those of earlier inputs.
  drive.Reset();
  std::unique_ptr<dos::LinuxDos> linux_dos = drive.MakeDos();
  for (int calls = 0; calls < 16 && input.remaining_bytes() > 0; ++calls) {
    RunCall(*linux_dos, input);
  }
  // Destroyed before the check, so that anything it still does on the way out is covered as well.
  linux_dos.reset();
  drive.CheckOutsideUntouched();
  return 0;
}
