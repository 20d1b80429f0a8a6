// SPDX-License-Identifier: GPL-3.0-or-later
// A fake PC for unit tests: a virtual clock that moves only when the system waits, a scripted
// serial line and keyboard, and a record of the console, the tones and the port's settings.
// When the system waits for input that the script will never deliver, the fake throws
// ScriptEnded, which ends the test's run of the server.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "tests/fake/memory_file.h"

namespace torbel::fake {

struct ScriptEnded {};

constexpr uint64_t kMs = 1000000;

class FakeClock;

// Everything the fake records in order: "open 0", "close", "divisor 3", "paced 1", "sleep 100",
// "on 1000", "off". Tests of sequences compare against it.
using EventLog = std::vector<std::string>;

class FakeSerial : public platform::SerialPort {
 public:
  FakeSerial(FakeClock& clock, EventLog& log) : clock_(clock), log_(log) {}

  void Open(uint8_t index) override;
  void Close() override;
  // Refuses every divisor in `refused_divisors` (the line keeps its speed).
  bool SetBaudDivisor(uint16_t divisor) override;
  // Bytes are queued as on the Linux port and reach `line` at the next flush (every wait of the
  // clock, every Receive, Close, a speed change); paced bytes and TransmitNow reach it at once.
  void TransmitByte(uint8_t byte) override;
  void TransmitNow(uint8_t byte) override;
  void SetPaced(bool paced) override;
  void Flush() override;
  // Drops the bytes that have arrived so far, then writes the queued bytes: what the device
  // sends in answer to them arrives after.
  void DiscardInputBeforeSent() override;
  size_t Receive(uint8_t* out, size_t room) override;
  // The device stops reading once `stuck_after` bytes have been sent.
  bool OutputStuck() override { return sent.size() >= stuck_after; }

  // The device sends these bytes, arriving at `at_ns` (default: now). Bytes sent while the
  // server's output is still queued answer what the device cannot have seen yet: they arrive
  // when that output reaches the line.
  void Arrive(std::string_view bytes);
  void ArriveAt(uint64_t at_ns, std::string_view bytes);
  // Bytes already on their way: they arrive now even while output is queued.
  void ArriveWhileSending(std::string_view bytes);
  // Bytes that the device sends but that have not been received yet.
  size_t Pending() const { return incoming_.size() + held_.size(); }
  // The time of the next scripted byte, or UINT64_MAX.
  uint64_t NextArrival() const;

  // Every byte the server sent, in order, and when.
  std::string sent;
  std::vector<uint64_t> sent_at;
  // The bytes that have reached the line, and in order what happened there: "receive N" for
  // each Receive that took N > 0 bytes, "write XX YY" (hex) for each write to the line.
  std::string line;
  std::vector<std::string> line_events;
  // Called after each byte sent; a scripted device answers through Arrive.
  std::function<void(uint8_t)> on_transmit;

  bool open = false;
  int open_index = -1;
  uint16_t divisor = 0;
  std::vector<uint16_t> refused_divisors;
  bool paced = false;
  uint64_t receive_calls = 0;
  uint64_t discarded = 0;  // bytes dropped as arrived before the output they could answer
  size_t stuck_after = SIZE_MAX;

 private:
  struct Arrival {
    uint64_t at;
    uint8_t byte;
  };
  void WriteToLine(const std::string& bytes);

  FakeClock& clock_;
  EventLog& log_;
  std::deque<Arrival> incoming_;
  std::deque<Arrival> held_;  // sent by the device while output was queued
  std::string queued_;
};

class FakeConsole : public platform::Console {
 public:
  explicit FakeConsole(FakeClock& clock) : clock_(clock) {}

  bool KeyWaiting() override;
  uint8_t ReadKey() override;
  void Write(std::string_view text) override { output.append(text); }
  // A warning or error joins `output` too, and `reports` keeps it after its priority as the
  // journal takes it: "<4>" a warning, "<3>" an error.
  void Report(platform::Severity severity, std::string_view text) override {
    output.append(text);
    reports.append(severity == platform::Severity::kError ? "<3>" : "<4>").append(text);
  }
  bool KeyboardIsTerminal() const override { return keyboard_is_terminal; }

  // Keys typed at `at_ns` (default: now); extended keys as 0 followed by the scan code.
  void Type(std::string_view keys);
  void TypeAt(uint64_t at_ns, std::string_view keys);
  uint64_t NextKey() const;
  size_t Pending() const { return keys_.size(); }

  // The operating system asks the program to end at `at_ns` (a signal on Linux); EndRequested
  // then gives `status`. The clock's waits wake for it like for a key.
  void RequestEndAt(uint64_t at_ns, int status) {
    end_at = at_ns;
    end_status = status;
  }
  int EndRequested() override;

  std::string output;
  std::string reports;
  bool keyboard_is_terminal = true;
  uint64_t key_checks = 0;
  uint64_t end_at = UINT64_MAX;
  int end_status = 0;

 private:
  struct Key {
    uint64_t at;
    uint8_t byte;
  };
  FakeClock& clock_;
  std::deque<Key> keys_;
};

class FakeSpeaker : public platform::Speaker {
 public:
  FakeSpeaker(FakeClock& clock, EventLog& log) : clock_(clock), log_(log) {}
  void On(uint16_t hz) override;
  void Off() override;

  // A tone from On (or a change of pitch) to the next On or Off.
  struct Tone {
    uint16_t hz;
    uint64_t start_ns;
    uint64_t length_ns;
  };
  std::vector<Tone> tones;
  bool sounding = false;

 private:
  FakeClock& clock_;
  EventLog& log_;
  uint16_t hz_ = 0;
  uint64_t since_ = 0;
};

class FakeClock : public platform::Clock {
 public:
  explicit FakeClock(EventLog& log) : log_(log) {}
  void Attach(FakeSerial* serial, FakeConsole* console) {
    serial_ = serial;
    console_ = console;
  }

  uint64_t NowNs() override { return now_; }
  // Moves time to the next scripted byte or key, or to the deadline, whichever comes first.
  // Throws ScriptEnded when nothing will ever come and the deadline is kForever.
  void WaitUntil(uint64_t deadline_ns) override;
  void SleepMs(uint16_t ms) override;

  void Advance(uint64_t ns) { now_ += ns; }
  void Set(uint64_t ns) { now_ = ns; }

  uint64_t waits = 0;
  // Waits with no input and no time passing: a spinning caller. Tests assert it stays 0.
  uint64_t empty_waits = 0;
  // A wait returns at this moment though nothing came, as a wait may return early; a caller
  // that watches a server waiting without a deadline sets it to look at the server then.
  uint64_t wake_at = UINT64_MAX;

 private:
  EventLog& log_;
  FakeSerial* serial_ = nullptr;
  FakeConsole* console_ = nullptr;
  uint64_t now_ = 0;
};

// A small DOS: drives with folders and a current directory each, host files in memory, the
// version and the environment. File operations on drives are not modelled (they fail with
// kDosAccessDenied); tests of the file services use the Linux DOS layer on a temporary folder.
class FakeDos : public platform::Dos {
 public:
  FakeDos();

  Version GetVersion() override { return version; }
  void InstallCriticalErrorHandler(platform::CriticalErrorHandler* handler) override {
    critical_handler = handler;
  }
  bool GetBreakChecking() override { return break_checking; }
  void SetBreakChecking(bool on) override { break_checking = on; }
  void IgnoreBreak() override { break_ignored = true; }
  std::optional<std::string> GetEnvironment(std::string_view name) override;
  int RunCommand(std::string_view command_line, std::string& output) override;
  std::string ProgramPath() override { return program_path; }
  std::string ConfigFolder() override { return config_folder; }
  std::unique_ptr<platform::File> OpenHostFile(std::string_view host_path) override;

  uint8_t GetCurrentDrive() override { return current_drive; }
  void SelectDrive(uint8_t drive) override;
  int GetCurrentDirectory(uint8_t drive, std::string& path) override;
  int ChangeDirectory(std::string_view path) override;
  int MakeDirectory(std::string_view path) override;
  int RemoveDirectory(std::string_view path) override;
  int FindFirst(std::string_view, uint8_t, platform::FindData&) override {
    return platform::kDosFileNotFound;
  }
  int FindNext(platform::FindData&) override { return platform::kDosNoMoreFiles; }
  std::unique_ptr<platform::File> OpenFile(std::string_view, platform::OpenMode,
                                           int& error) override {
    error = platform::kDosFileNotFound;
    return nullptr;
  }
  std::unique_ptr<platform::File> CreateNewFile(std::string_view, uint8_t, int& error) override {
    error = platform::kDosAccessDenied;
    return nullptr;
  }
  int DeleteFile(std::string_view) override { return platform::kDosFileNotFound; }
  int RenameFile(std::string_view, std::string_view) override { return platform::kDosFileNotFound; }
  bool FileExists(std::string_view) override { return false; }

  // Makes a drive with these directories ("" is its root, "NOTES", "NOTES\WORK").
  void AddDrive(uint8_t drive, std::set<std::string> directories = {""});
  // A host file with this content (shared, so tests can read what was written).
  std::shared_ptr<StoredFile> AddHostFile(const std::string& path, std::string content);

  Version version{6, 22};
  platform::CriticalErrorHandler* critical_handler = nullptr;
  bool break_checking = true;
  bool break_ignored = false;
  std::map<std::string, std::string> environment;
  std::vector<std::string> commands_run;
  std::string program_path = "/opt/torbel/torbel";
  std::string config_folder = "/home/user/.config/torbel";
  std::map<std::string, std::shared_ptr<StoredFile>> host_files;
  std::set<std::string> read_only_host_files;
  // The failures of every file this DOS opens.
  FileFaults faults;
  uint8_t current_drive = 2;  // C:
  std::map<uint8_t, std::set<std::string>> drives;
  std::map<uint8_t, std::string> current_directory;
};

// The whole fake machine.
struct FakePlatform {
  FakePlatform()
      : clock(log),
        serial(clock, log),
        console(clock),
        speaker(clock, log),
        platform{serial, clock, console, speaker, dos} {
    clock.Attach(&serial, &console);
  }
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  EventLog log;
  FakeClock clock;
  FakeSerial serial;
  FakeConsole console;
  FakeSpeaker speaker;
  FakeDos dos;
  platform::Platform platform;
};

// Nanoseconds at which the BIOS tick count reaches `ticks`.
inline uint64_t AtTick(uint64_t ticks) {
  return platform::NsAtTick(ticks);
}

}  // namespace torbel::fake
