// SPDX-License-Identifier: GPL-3.0-or-later
// A DOS for tests that forwards to another and makes chosen calls fail as they would when the
// host failed with a given errno: EROFS, ENOMEDIUM, EIO and the like reach the installed
// critical-error handler, the rest return their DOS error. Files it opens fail the same way.
#pragma once

#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "host/dos/host_errors.h"
#include "platform/dos.h"

namespace torbel::testing {

// Wraps another DOS so that a test can make chosen calls fail, count them, or act just before they
// happen. Path calls go through Either or Failing, and file calls through FaultyFile; both end in
// State::Take, which counts, runs the hook and decides whether a fault is due. One State is shared
// by the wrapper and the files it hands out, so faults set later also reach files already open.
// Calls without a DosCall value are forwarded unchanged and uncounted.
enum class DosCall {
  kChangeDirectory,
  kMakeDirectory,
  kRemoveDirectory,
  kFindFirst,
  kFindNext,
  kOpenFile,
  kCreateNewFile,
  kDeleteFile,
  kRenameFile,
  kFileExists,  // failing: the file is reported absent
  kFileRead,
  kFileWrite,
  kFileFlush,
  kFileSetLength,
  kFileSetTime,
  kFileClose,
  kHoldFolder,
};

class FaultyDos : public platform::Dos {
 public:
  // The inner DOS is held by reference and must outlive this object. The state is shared, so files
  // that are still open keep it alive.
  explicit FaultyDos(platform::Dos& inner) : inner_(inner), state_(std::make_shared<State>()) {}

  // The next `times` calls of `call` (every one when `times` is negative) fail with the errno.
  void Fail(DosCall call, int host_errno, int times = 1) {
    // A new fault replaces an earlier one for the same call, including its remaining count. With
    // times at 2, two calls fail and the third goes through.
    state_->faults[call] = Fault{host_errno, times};
  }
  // Only the faults go; the counts, the hook and the installed handler stay.
  void Clear() { state_->faults.clear(); }
  // Runs before every counted call (file calls included) is carried out: another program's
  // actions between two calls of the code under test.
  void Between(std::function<void(DosCall)> hook) { state_->between = std::move(hook); }
  // How many calls of this kind were made so far, failed ones included.
  int Calls(DosCall call) const {
    auto it = state_->calls.find(call);
    return it == state_->calls.end() ? 0 : it->second;
  }

  Version GetVersion() override { return inner_.GetVersion(); }
  void InstallCriticalErrorHandler(platform::CriticalErrorHandler* handler) override {
    // The handler is installed twice because injected failures are reported from here, while real
    // ones are reported by the inner DOS.
    state_->reporter.Install(handler);
    inner_.InstallCriticalErrorHandler(handler);
  }
  bool GetBreakChecking() override { return inner_.GetBreakChecking(); }
  void SetBreakChecking(bool on) override { inner_.SetBreakChecking(on); }
  void IgnoreBreak() override { inner_.IgnoreBreak(); }
  std::optional<std::string> GetEnvironment(std::string_view name) override {
    return inner_.GetEnvironment(name);
  }
  int RunCommand(std::string_view command_line, std::string& output) override {
    return inner_.RunCommand(command_line, output);
  }
  std::string ProgramPath() override { return inner_.ProgramPath(); }
  std::unique_ptr<platform::File> OpenHostFile(std::string_view host_path) override {
    return Wrap(inner_.OpenHostFile(host_path));
  }

  uint8_t GetCurrentDrive() override { return inner_.GetCurrentDrive(); }
  void SelectDrive(uint8_t drive) override { inner_.SelectDrive(drive); }
  int GetCurrentDirectory(uint8_t drive, std::string& path) override {
    return inner_.GetCurrentDirectory(drive, path);
  }
  int ChangeDirectory(std::string_view path) override {
    return Either(DosCall::kChangeDirectory, platform::kDosPathNotFound,
                  [&] { return inner_.ChangeDirectory(path); });
  }
  int MakeDirectory(std::string_view path) override {
    return Either(DosCall::kMakeDirectory, platform::kDosPathNotFound,
                  [&] { return inner_.MakeDirectory(path); });
  }
  int RemoveDirectory(std::string_view path) override {
    return Either(DosCall::kRemoveDirectory, platform::kDosPathNotFound,
                  [&] { return inner_.RemoveDirectory(path); });
  }
  int FindFirst(std::string_view pattern, uint8_t mask, platform::FindData& find) override {
    return Either(DosCall::kFindFirst, platform::kDosFileNotFound,
                  [&] { return inner_.FindFirst(pattern, mask, find); });
  }
  int FindNext(platform::FindData& find) override {
    return Either(DosCall::kFindNext, platform::kDosNoMoreFiles,
                  [&] { return inner_.FindNext(find); });
  }
  std::unique_ptr<platform::File> OpenFile(std::string_view path, platform::OpenMode mode,
                                           int& error) override {
    // On an injected failure error is set by the reporter and the inner DOS is not called;
    // otherwise the inner call sets it.
    if (Failing(DosCall::kOpenFile, platform::kDosFileNotFound, error)) return nullptr;
    return Wrap(inner_.OpenFile(path, mode, error));
  }
  std::unique_ptr<platform::File> CreateNewFile(std::string_view path, uint8_t attributes,
                                                int& error) override {
    if (Failing(DosCall::kCreateNewFile, platform::kDosPathNotFound, error)) return nullptr;
    return Wrap(inner_.CreateNewFile(path, attributes, error));
  }
  std::unique_ptr<platform::File> CreateReplacement(std::string_view path, std::string_view model,
                                                    int& error) override {
    // Shares kCreateNewFile with CreateNewFile, so a fault of one time hits whichever of the two
    // comes first, and Calls() gives their sum.
    if (Failing(DosCall::kCreateNewFile, platform::kDosPathNotFound, error)) return nullptr;
    return Wrap(inner_.CreateReplacement(path, model, error));
  }
  std::unique_ptr<platform::FolderHold> HoldFolder(std::string_view path, int& error) override {
    if (Failing(DosCall::kHoldFolder, platform::kDosAccessDenied, error)) return nullptr;
    return inner_.HoldFolder(path, error);
  }
  int DeleteFile(std::string_view path) override {
    return Either(DosCall::kDeleteFile, platform::kDosFileNotFound,
                  [&] { return inner_.DeleteFile(path); });
  }
  int DeleteFound(const platform::FindData& find, std::string_view path) override {
    // Counts and fails as kDeleteFile, together with DeleteFile.
    return Either(DosCall::kDeleteFile, platform::kDosFileNotFound,
                  [&] { return inner_.DeleteFound(find, path); });
  }
  int RenameFile(std::string_view from, std::string_view to) override {
    return Either(DosCall::kRenameFile, platform::kDosFileNotFound,
                  [&] { return inner_.RenameFile(from, to); });
  }
  bool FileExists(std::string_view path) override {
    int error = 0;
    // The caller learns only that the file is absent, since the error code is dropped. The handler
    // can still be called for the injected errno.
    return !Failing(DosCall::kFileExists, platform::kDosFileNotFound, error) &&
           inner_.FileExists(path);
  }
  bool IsAlias(std::string_view path) override { return inner_.IsAlias(path); }
  std::unique_ptr<platform::WorkingFile> CreateWorkingFile(std::string_view target,
                                                           int& error) override {
    // The working file is returned unwrapped, so neither its creation nor its use is counted or
    // failed here.
    return inner_.CreateWorkingFile(target, error);
  }

 private:
  struct Fault {
    int host_errno = 0;
    // Failures still to come: above zero it counts down, zero means used up, and a negative value
    // never runs out.
    int times = 0;
  };
  struct State {
    std::map<DosCall, Fault> faults;
    std::map<DosCall, int> calls;
    host::dos::CriticalReporter reporter;
    std::function<void(DosCall)> between;

    // Counts the call; when it is to fail, the DOS result of the failure.
    bool Take(DosCall call, int not_found, int& error) {
      // The order matters: the call is counted first, so the hook sees it in Calls(), and the
      // fault is looked up after the hook, so a fault that the hook sets or clears already applies
      // to this call. A hook that calls the wrapper again comes back through here and needs its
      // own end condition.
      ++calls[call];
      if (between) between(call);
      auto it = faults.find(call);
      if (it == faults.end() || it->second.times == 0) return false;
      // Counted down before the report, so a handler that makes the same call again does not use
      // this failure twice. A spent entry stays in the map at zero.
      if (it->second.times > 0) --it->second.times;
      error = reporter.Fail(host::dos::SysError{it->second.host_errno, "injected"}, not_found);
      return true;
    }
  };

  // Owns the inner file and shares the state, so it does not need the FaultyDos that made it, only
  // the inner file and whatever that depends on.
  class FaultyFile : public platform::File {
   public:
    FaultyFile(std::unique_ptr<platform::File> inner, std::shared_ptr<State> state)
        : inner_(std::move(inner)), state_(std::move(state)) {}
    long Read(uint8_t* buffer, size_t n) override {
      // A failed read gives -1, which callers can tell from the 0 of end of file. A failed write
      // gives 0, and nothing reaches the inner file.
      return Fails(DosCall::kFileRead) ? -1 : inner_->Read(buffer, n);
    }
    long Write(const uint8_t* buffer, size_t n) override {
      return Fails(DosCall::kFileWrite) ? 0 : inner_->Write(buffer, n);
    }
    bool Flush() override { return !Fails(DosCall::kFileFlush) && inner_->Flush(); }
    uint64_t Tell() override { return inner_->Tell(); }
    bool Seek(uint64_t position) override { return inner_->Seek(position); }
    bool SeekEnd() override { return inner_->SeekEnd(); }
    bool SetLength(uint64_t length) override {
      return !Fails(DosCall::kFileSetLength) && inner_->SetLength(length);
    }
    bool GetTime(uint16_t& date, uint16_t& time) override { return inner_->GetTime(date, time); }
    bool SetTime(uint16_t date, uint16_t time) override {
      return !Fails(DosCall::kFileSetTime) && inner_->SetTime(date, time);
    }
    // A failing close still closes the file underneath.
    bool Close() override {
      // Only the first Close is counted and can fail; a repeated one just returns what the inner
      // file answers.
      const bool failed = !closed_ && Fails(DosCall::kFileClose);
      closed_ = true;
      // The inner Close stands first, because the other order would skip it when a failure is
      // injected.
      return inner_->Close() && !failed;
    }

   private:
    bool Fails(DosCall call) {
      int error = 0;
      // File methods have no way to return a DOS error, so the code is dropped and the caller sees
      // only the failing return value.
      return state_->Take(call, platform::kDosAccessDenied, error);
    }
    std::unique_ptr<platform::File> inner_;
    std::shared_ptr<State> state_;
    bool closed_ = false;
  };

  bool Failing(DosCall call, int not_found, int& error) {
    return state_->Take(call, not_found, error);
  }
  template <typename Forward>
  int Either(DosCall call, int not_found, Forward forward) {
    int error = 0;
    // forward runs only when no fault is due, so an injected failure leaves the inner DOS
    // untouched.
    return Failing(call, not_found, error) ? error : forward();
  }
  std::unique_ptr<platform::File> Wrap(std::unique_ptr<platform::File> file) {
    // A refused open must stay null; wrapped, it would look like an open file to the caller.
    if (!file) return nullptr;
    return std::make_unique<FaultyFile>(std::move(file), state_);
  }

  platform::Dos& inner_;
  std::shared_ptr<State> state_;
};

}  // namespace torbel::testing
