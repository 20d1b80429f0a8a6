// SPDX-License-Identifier: GPL-3.0-or-later
// A progress bar for long transfers on standard error: one line that fits the terminal's width
// (asked again after each resize), redrawn in place at most four times a second, and a closing
// line with size, time and rate. It shows only when standard error is a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace torbel::client {

// One line of the bar, at most `width` columns: label, bar and percentage (when the total is
// known), bytes, rate, time left as h:mm:ss. Parts that do not fit are left out, the bar
// first shrinking; a count above the total is shown as the total.
std::string RenderProgress(const std::string& label, uint64_t done, uint64_t total,
                           double elapsed_s, size_t width);
// The closing line: label, bytes (of `total` when fewer came; 0 when not known), time and
// average rate, at most `width` columns.
std::string RenderSummary(const std::string& label, uint64_t done, uint64_t total, double elapsed_s,
                          size_t width);
// Seconds as h:mm:ss.
std::string ClockText(double seconds);

class Progress {
 public:
  // `enabled`: whether to draw at all (the caller tests for a terminal).
  explicit Progress(bool enabled) : enabled_(enabled) {}
  ~Progress() { Finish(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // A new transfer; `total` 0 when its length is not known.
  void Start(const std::string& label, uint64_t total);
  // Redraws at most four times a second.
  void Update(uint64_t done);
  // Replaces the bar by the closing line.
  void Finish();
  // A message on standard error (also when no bar is drawn), on its own line.
  void Note(const std::string& text);

 private:
  void Draw();
  size_t Width();

  bool enabled_;
  bool active_ = false;
  std::string label_;
  uint64_t total_ = 0;
  uint64_t done_ = 0;
  size_t width_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point drawn_;
};

}  // namespace torbel::client
