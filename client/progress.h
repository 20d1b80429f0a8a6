// A progress bar for long transfers on standard error: bytes, rate and time left. It shows only
// when standard error is a terminal and stays silent otherwise.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace torbel::client {

// One line of the bar: label, bar (when the total is known), bytes, rate, time left.
std::string RenderProgress(const std::string& label, uint64_t done, uint64_t total,
                           double elapsed_s);

class Progress {
 public:
  // `enabled`: whether to draw at all (the caller tests for a terminal).
  explicit Progress(bool enabled) : enabled_(enabled) {}
  ~Progress() { Finish(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // A new transfer; `total` 0 when its length is not known.
  void Start(const std::string& label, uint64_t total);
  // Redraws at most ten times a second.
  void Update(uint64_t done);
  // Draws the last state and ends the line.
  void Finish();

 private:
  void Draw();

  bool enabled_;
  bool active_ = false;
  std::string label_;
  uint64_t total_ = 0;
  uint64_t done_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point drawn_;
};

}  // namespace torbel::client
