// SPDX-License-Identifier: GPL-3.0-or-later
#include "port_locks/restore_on_exit.h"

#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>

namespace torbel::host {

namespace {

// Keeps two fixed tables, one of terminal settings and one of file paths, which the atexit calls
// and the signal handler work through when the process ends. Recording an entry installs the
// handlers first, then fills a free slot; its owner clears the used flag after cleaning up itself.
struct Slot {
  volatile sig_atomic_t used;
  int fd;
  termios saved;
};

constexpr size_t kSlots = 8;
Slot g_slots[kSlots];

// A forked child that ends must not take its parent's files with it.
struct FileSlot {
  volatile sig_atomic_t used;
  pid_t owner;
  char path[PATH_MAX];
};
FileSlot g_files[kSlots];

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV,
                            SIGBUS,  SIGFPE, SIGILL, SIGABRT};
struct sigaction g_previous[sizeof(kSignals) / sizeof(kSignals[0])];
bool g_installed = false;

void OnSignal(int sig) {
  RestoreAllTermios();
  RemoveAllFiles();
  for (size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i) {
    if (kSignals[i] == sig) sigaction(sig, &g_previous[i], nullptr);
  }
  // The signal is blocked while its handler runs, so the raised one arrives once this returns and
  // meets the handling just put back.
  raise(sig);
}

}  // namespace

void GuardTerminalsOnExit() {
  if (g_installed) return;
  g_installed = true;
  atexit(RestoreAllTermios);
  atexit(RemoveAllFiles);
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  for (size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i) {
    // Saved before our handler goes in, because OnSignal may need it at once.
    sigaction(kSignals[i], nullptr, &g_previous[i]);
    // A signal that was ignored when the program started stays ignored.
    if (g_previous[i].sa_handler == SIG_IGN) continue;
    sigaction(kSignals[i], &action, nullptr);
  }
}

int RememberTermios(int fd, const termios& saved) {
  GuardTerminalsOnExit();
  for (size_t i = 0; i < kSlots; ++i) {
    if (g_slots[i].used) continue;
    g_slots[i].fd = fd;
    g_slots[i].saved = saved;
    // Set last, so that a signal arriving in between skips the slot instead of using half-filled
    // settings.
    g_slots[i].used = 1;
    return static_cast<int>(i);
  }
  return -1;
}

void ForgetTermios(int slot) {
  if (slot >= 0 && static_cast<size_t>(slot) < kSlots) g_slots[slot].used = 0;
}

void RestoreAllTermios() {
  for (size_t i = 0; i < kSlots; ++i) {
    if (g_slots[i].used) tcsetattr(g_slots[i].fd, TCSANOW, &g_slots[i].saved);
  }
}

int RememberFile(const std::string& path) {
  GuardTerminalsOnExit();
  // Leaves room for the terminating NUL, which copy does not add.
  if (path.size() >= PATH_MAX) return -1;
  for (size_t i = 0; i < kSlots; ++i) {
    if (g_files[i].used) continue;
    path.copy(g_files[i].path, path.size());
    g_files[i].path[path.size()] = '\0';
    g_files[i].owner = getpid();
    g_files[i].used = 1;
    return static_cast<int>(i);
  }
  return -1;
}

void ForgetFile(int slot) {
  if (slot >= 0 && static_cast<size_t>(slot) < kSlots) g_files[slot].used = 0;
}

void RemoveAllFiles() {
  for (size_t i = 0; i < kSlots; ++i) {
    if (!g_files[i].used) continue;
    // Cleared before the unlink, so a second pass cannot remove a file made since under the same
    // name. In a forked child this changes only the child's copy of the table; the parent's entry
    // stays.
    g_files[i].used = 0;
    if (g_files[i].owner == getpid()) unlink(g_files[i].path);
  }
}

}  // namespace torbel::host
