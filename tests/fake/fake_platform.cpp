// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/fake/fake_platform.h"

#include <algorithm>
#include <cstring>

namespace torbel::fake {

// --- serial ---

void FakeSerial::Open(uint8_t index) {
  open = true;
  open_index = index;
  divisor = kDivisor19200;
  log_.push_back("open " + std::to_string(index));
}

void FakeSerial::Close() {
  // Closing a closed port does nothing, so the log holds one "close" for each time it was open.
  if (!open) return;
  Flush();
  open = false;
  log_.push_back("close");
}

bool FakeSerial::SetBaudDivisor(uint16_t d) {
  // Queued bytes belong to the old speed, so they go out before the divisor changes, and also when
  // the new one is refused. A refusal leaves the old divisor in force.
  Flush();
  if (std::find(refused_divisors.begin(), refused_divisors.end(), d) != refused_divisors.end()) {
    log_.push_back("divisor " + std::to_string(d) + " refused");
    return false;
  }
  divisor = d;
  log_.push_back("divisor " + std::to_string(d));
  return true;
}

void FakeSerial::TransmitByte(uint8_t byte) {
  // Time moves before the byte is recorded, so sent_at holds the moment the character ends. At
  // divisor 6 that is 11 * 1000000000 * 6 / 115200 = 572916 ns, the fraction dropped. A divisor of
  // 0 takes no time.
  if (paced && divisor != 0) {
    // One character of 11 bits at 115200 / divisor baud.
    clock_.Advance(11ULL * 1000000000ULL * divisor / 115200ULL);
  }
  sent.push_back(static_cast<char>(byte));
  sent_at.push_back(clock_.NowNs());
  queued_.push_back(static_cast<char>(byte));
  // Paced bytes each become a write of their own; unpaced ones gather in queued_ until something
  // flushes them as one write.
  if (paced) Flush();
  // The hook runs after the byte is queued, so an answer it gives through Arrive() in unpaced mode
  // is held until the byte has gone out.
  if (on_transmit) on_transmit(byte);
}

void FakeSerial::TransmitNow(uint8_t byte) {
  // Earlier bytes go first to keep the order on the line. The queue is then empty, so an answer
  // from the hook below arrives directly and is not held.
  Flush();
  sent.push_back(static_cast<char>(byte));
  sent_at.push_back(clock_.NowNs());
  WriteToLine(std::string(1, static_cast<char>(byte)));
  if (on_transmit) on_transmit(byte);
}

void FakeSerial::Flush() {
  if (queued_.empty()) return;
  const std::string bytes = std::move(queued_);
  // Must be empty before the held bytes are handed on: ArriveAt looks at queued_ and would
  // otherwise put them straight back into held_.
  queued_.clear();
  WriteToLine(bytes);
  std::deque<Arrival> held = std::move(held_);
  held_.clear();
  for (const Arrival& a : held) ArriveAt(a.at, std::string(1, static_cast<char>(a.byte)));
}

void FakeSerial::DiscardInputBeforeSent() {
  const uint64_t now = clock_.NowNs();
  while (!incoming_.empty() && incoming_.front().at <= now) {
    incoming_.pop_front();
    ++discarded;
  }
  // Flushing last spares the answers to the bytes still queued: they leave held_ only after the
  // old input has been thrown away.
  Flush();
}

// Records one event per write with its bytes in hex, so 0x05 followed by 'C' gives "write 05 43".
// Tests can tell from it how bytes were grouped, which the plain text in line does not show.
void FakeSerial::WriteToLine(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string event = "write";
  for (char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    event += ' ';
    event += kHex[b >> 4];
    event += kHex[b & 0x0F];
  }
  line += bytes;
  line_events.push_back(std::move(event));
}

void FakeSerial::SetPaced(bool p) {
  paced = p;
  log_.push_back(std::string("paced ") + (p ? "1" : "0"));
}

size_t FakeSerial::Receive(uint8_t* out, size_t room) {
  // Asking for input first puts out what is queued, so an answer held for those bytes can be
  // returned by this same call if it is due.
  Flush();
  ++receive_calls;
  size_t n = 0;
  const uint64_t now = clock_.NowNs();
  while (n < room && !incoming_.empty() && incoming_.front().at <= now) {
    out[n++] = incoming_.front().byte;
    incoming_.pop_front();
  }
  if (n > 0) line_events.push_back("receive " + std::to_string(n));
  return n;
}

void FakeSerial::Arrive(std::string_view bytes) {
  ArriveAt(clock_.NowNs(), bytes);
}

void FakeSerial::ArriveAt(uint64_t at_ns, std::string_view bytes) {
  // An answer cannot come before the bytes it answers are on the line; it keeps its own time and
  // waits in held_ for the next Flush.
  if (!queued_.empty()) {
    for (char c : bytes) held_.push_back({at_ns, static_cast<uint8_t>(c)});
    return;
  }
  // Arrivals stay in time order; a byte scheduled earlier than the last one queued waits for it.
  uint64_t at = at_ns;
  if (!incoming_.empty()) at = std::max(at, incoming_.back().at);
  for (char c : bytes) incoming_.push_back({at, static_cast<uint8_t>(c)});
}

void FakeSerial::ArriveWhileSending(std::string_view bytes) {
  const uint64_t now = clock_.NowNs();
  auto at = std::find_if(incoming_.begin(), incoming_.end(),
                         [now](const Arrival& a) { return a.at > now; });
  // Goes in behind all input already due and ahead of later input, bypassing held_. Stepping past
  // each inserted byte keeps their order, so "AB" is read as A, then B.
  for (char c : bytes) at = std::next(incoming_.insert(at, {now, static_cast<uint8_t>(c)}));
}

uint64_t FakeSerial::NextArrival() const {
  const uint64_t held = held_.empty() ? UINT64_MAX : held_.front().at;
  return std::min(held, incoming_.empty() ? UINT64_MAX : incoming_.front().at);
}

// --- console ---

bool FakeConsole::KeyWaiting() {
  ++key_checks;
  return !keys_.empty() && keys_.front().at <= clock_.NowNs();
}

uint8_t FakeConsole::ReadKey() {
  // A real keyboard read would block for ever here; the exception ends the run when the scripted
  // keys are used up.
  if (keys_.empty()) throw ScriptEnded{};
  // Waiting for a key moves the clock to the moment it is typed; a key already due costs no time.
  if (keys_.front().at > clock_.NowNs()) clock_.Set(keys_.front().at);
  uint8_t key = keys_.front().byte;
  keys_.pop_front();
  return key;
}

void FakeConsole::Type(std::string_view keys) {
  TypeAt(clock_.NowNs(), keys);
}

void FakeConsole::TypeAt(uint64_t at_ns, std::string_view keys) {
  uint64_t at = at_ns;
  if (!keys_.empty()) at = std::max(at, keys_.back().at);
  for (char c : keys) keys_.push_back({at, static_cast<uint8_t>(c)});
}

int FakeConsole::EndRequested() {
  return end_at <= clock_.NowNs() ? end_status : 0;
}

uint64_t FakeConsole::NextKey() const {
  return keys_.empty() ? UINT64_MAX : keys_.front().at;
}

// --- speaker ---

void FakeSpeaker::On(uint16_t hz) {
  const uint64_t now = clock_.NowNs();
  // A new tone closes the one still sounding. On(440) at 0 ms, On(880) at 50 ms and Off() at 80 ms
  // give two tones, of 50 ms and 30 ms, recorded in nanoseconds.
  if (sounding) tones.push_back({hz_, since_, now - since_});
  sounding = true;
  hz_ = hz;
  since_ = now;
  log_.push_back("on " + std::to_string(hz));
}

void FakeSpeaker::Off() {
  const uint64_t now = clock_.NowNs();
  if (sounding) tones.push_back({hz_, since_, now - since_});
  sounding = false;
  log_.push_back("off");
}

// --- clock ---

void FakeClock::WaitUntil(uint64_t deadline_ns) {
  ++waits;
  // Comes before NextArrival is asked, because flushing can release held answers that shorten this
  // wait.
  if (serial_ != nullptr) serial_->Flush();
  uint64_t next = deadline_ns;
  if (serial_ != nullptr) {
    const uint64_t arrival = serial_->NextArrival();
    if (arrival <= now_) return;  // input is there: the caller will look
    next = std::min(next, arrival);
  }
  if (console_ != nullptr) {
    const uint64_t key = console_->NextKey();
    // Only a key still to come shortens the wait. One that is due but unread is passed over, so a
    // caller that does not look at the keyboard still sees time move on.
    if (key > now_) next = std::min(next, key);
    if (console_->end_at > now_) next = std::min(next, console_->end_at);
  }
  if (wake_at > now_) next = std::min(next, wake_at);
  // No deadline and no event ahead: time could never move again, so the script is over.
  if (next == UINT64_MAX) throw ScriptEnded{};
  if (next <= now_) {
    ++empty_waits;
    if (empty_waits > 1000000) throw ScriptEnded{};  // a caller that spins
    return;
  }
  now_ = next;
}

void FakeClock::SleepMs(uint16_t ms) {
  if (serial_ != nullptr) serial_->Flush();
  log_.push_back("sleep " + std::to_string(ms));
  // Unlike WaitUntil, a sleep does not stop at arrivals or keys; those passed on the way are
  // simply due afterwards.
  now_ += static_cast<uint64_t>(ms) * kMs;
}

// --- DOS ---

namespace {

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::vector<std::string> Split(std::string_view path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    // Both slashes separate and empty parts are dropped, so "\A\\B/" gives A and B, and the root
    // gives no parts at all.
    if (c == '\\' || c == '/') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out.push_back('\\');
    out += p;
  }
  return out;
}

}  // namespace

FakeDos::FakeDos() {
  AddDrive(2);
}

void FakeDos::AddDrive(uint8_t drive, std::set<std::string> directories) {
  // The empty string stands for the root, so each drive has one and Parent() of a top-level folder
  // finds it.
  directories.insert("");
  drives[drive] = std::move(directories);
  current_directory[drive] = "";
}

std::shared_ptr<StoredFile> FakeDos::AddHostFile(const std::string& path, std::string content) {
  auto file = std::make_shared<StoredFile>();
  file->data = std::move(content);
  file->date = platform::DosDate(2000 - platform::kDosFirstYear, 1, 1);
  host_files[path] = file;
  return file;
}

std::optional<std::string> FakeDos::GetEnvironment(std::string_view name) {
  auto it = environment.find(std::string(name));
  // A variable set to empty text counts as not set.
  if (it == environment.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

int FakeDos::RunCommand(std::string_view command_line, std::string& output) {
  commands_run.emplace_back(command_line);
  output.clear();
  return 0;
}

std::unique_ptr<platform::File> FakeDos::OpenHostFile(std::string_view host_path) {
  const std::string path(host_path);
  auto it = host_files.find(path);
  if (it == host_files.end() || read_only_host_files.count(path) != 0) return nullptr;
  return std::make_unique<MemoryFile>(it->second, faults);
}

void FakeDos::SelectDrive(uint8_t drive) {
  if (drives.count(drive) != 0) current_drive = drive;
}

int FakeDos::GetCurrentDirectory(uint8_t drive, std::string& path) {
  // Here 0 means the current drive and 1 means A, while the maps count A as 0; 3 therefore becomes
  // 2, drive C.
  const uint8_t d = drive == 0 ? current_drive : static_cast<uint8_t>(drive - 1);
  if (drives.count(d) == 0) return platform::kDosInvalidDrive;
  path = current_directory[d];
  return platform::kDosOk;
}

namespace {

// Resolves a DOS path on the fake drives: drive, absolute or relative, '.' and '..'.
bool Resolve(FakeDos& dos, std::string_view path, uint8_t& drive, std::string& resolved) {
  drive = dos.current_drive;
  if (path.size() >= 2 && path[1] == ':') {
    drive = static_cast<uint8_t>(Upper(path.substr(0, 1))[0] - 'A');
    path.remove_prefix(2);
  }
  if (dos.drives.count(drive) == 0) return false;
  std::vector<std::string> parts;
  // A relative path starts from the named drive's own current directory. With DATA current on C,
  // "C:new" gives "DATA\NEW" and "C:\new" gives "NEW".
  if (path.empty() || (path[0] != '\\' && path[0] != '/'))
    parts = Split(dos.current_directory[drive]);
  for (const std::string& p : Split(path)) {
    if (p == ".") continue;
    if (p == "..") {
      // Going above the root makes the whole path invalid; it does not stay at the root.
      if (parts.empty()) return false;
      parts.pop_back();
      continue;
    }
    parts.push_back(Upper(p));
  }
  resolved = Join(parts);
  return true;
}

std::string Parent(const std::string& path) {
  size_t cut = path.rfind('\\');
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

}  // namespace

int FakeDos::ChangeDirectory(std::string_view path) {
  uint8_t drive;
  std::string resolved;
  // An empty path is refused here because Resolve would take it as the current directory and
  // succeed.
  if (path.empty() || !Resolve(*this, path, drive, resolved)) return platform::kDosPathNotFound;
  if (drives[drive].count(resolved) == 0) return platform::kDosPathNotFound;
  current_directory[drive] = resolved;
  return platform::kDosOk;
}

int FakeDos::MakeDirectory(std::string_view path) {
  uint8_t drive;
  std::string resolved;
  if (!Resolve(*this, path, drive, resolved) || resolved.empty()) return platform::kDosPathNotFound;
  auto& dirs = drives[drive];
  if (dirs.count(resolved) != 0) return platform::kDosAccessDenied;
  // Only the last folder is created: "A\B" needs "A" to exist already.
  if (dirs.count(Parent(resolved)) == 0) return platform::kDosPathNotFound;
  dirs.insert(resolved);
  return platform::kDosOk;
}

int FakeDos::RemoveDirectory(std::string_view path) {
  uint8_t drive;
  std::string resolved;
  if (!Resolve(*this, path, drive, resolved) || resolved.empty()) return platform::kDosPathNotFound;
  auto& dirs = drives[drive];
  if (dirs.count(resolved) == 0) return platform::kDosPathNotFound;
  for (const std::string& d : dirs) {
    // The backslash is part of the comparison, so "AB\C" blocks the removal of "AB" but a
    // neighbour named "ABC" does not.
    if (d.size() > resolved.size() && d.compare(0, resolved.size() + 1, resolved + "\\") == 0) {
      return platform::kDosAccessDenied;
    }
  }
  dirs.erase(resolved);
  return platform::kDosOk;
}

}  // namespace torbel::fake
