// SPDX-License-Identifier: GPL-3.0-or-later
#include "client/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "client/interrupt.h"

namespace torbel::client {

namespace {

// Formats a transfer's state as a single line and keeps that line current on standard error. The
// Render functions only build text from their arguments; the Progress object holds the label,
// counts and times and prints what they return. Start sets up a transfer, Update records the count
// and redraws when enough time has passed, and Finish turns the line into a summary. Before Start,
// or with drawing disabled, active_ is false and Update and Finish print nothing.
constexpr size_t kDefaultWidth = 80;
constexpr size_t kLongestBar = 40;
constexpr size_t kShortestBar = 10;
constexpr auto kRedraw = std::chrono::milliseconds(250);

std::string Amount(uint64_t bytes) {
  char text[32];
  // Plain bytes up to 9999, then one decimal: 10000 gives "10.0 kB" and 1234567 gives "1.2 MB".
  if (bytes < 10000) {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  } else if (bytes < 1000000) {
    std::snprintf(text, sizeof text, "%.1f kB", static_cast<double>(bytes) / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  }
  return text;
}

std::string Rate(uint64_t bytes, double elapsed_s) {
  if (elapsed_s <= 0) return "";
  return Amount(static_cast<uint64_t>(static_cast<double>(bytes) / elapsed_s)) + "/s";
}

// The label cut to what is left of `width` after the rest.
std::string Fit(const std::string& label, const std::string& rest, size_t width) {
  if (label.size() + rest.size() <= width) return label + rest;
  // Also keeps the subtraction below from wrapping round when the rest alone is wider than the
  // line.
  if (rest.size() >= width) return rest.substr(0, width);
  return label.substr(0, width - rest.size()) + rest;
}

}  // namespace

std::string ClockText(double seconds) {
  // Rounded to the nearest second: 3661.6 becomes 3662, shown as 1:01:02. Negative input gives
  // 0:00:00.
  const long s = seconds > 0 ? static_cast<long>(seconds + 0.5) : 0;
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  return text;
}

std::string RenderProgress(const std::string& label, uint64_t done, uint64_t total,
                           double elapsed_s, size_t width) {
  const uint64_t shown = total > 0 ? std::min(done, total) : done;
  std::string percent;
  if (total > 0) {
    char text[8];
    std::snprintf(text, sizeof text, " %3d%%", static_cast<int>(shown * 100 / total));
    percent = text;
  }
  std::string left;
  if (total > 0 && shown < total && elapsed_s > 0 && shown > 0) {
    // Assumes the average rate so far holds: 50000 of 200000 bytes in 10 s leave 150000 * 10 /
    // 50000 = 30 s.
    const double s = static_cast<double>(total - shown) * elapsed_s / static_cast<double>(shown);
    left = "  " + ClockText(s) + " left";
  }
  const std::string amount = "  " + Amount(shown) + (total > 0 ? "/" + Amount(total) : "");
  const std::string rate = elapsed_s > 0 ? "  " + Rate(shown, elapsed_s) : "";
  // From the richest line down: the rate goes first, then the amount, then the time left.
  const std::string tails[] = {percent + amount + rate + left, percent + amount + left,
                               percent + left, percent};
  // Each tail is tried with a bar, then without one, before a shorter tail gets its turn, so a
  // fuller text wins over a bar.
  for (const std::string& tail : tails) {
    const size_t fixed = label.size() + tail.size();
    if (total > 0 && fixed + 3 + kShortestBar <= width) {
      // The 3 columns are " [" and "]". With width 79 and 52 columns of label and tail, the bar
      // gets 24; a quarter done fills 6 of them.
      const size_t bar = std::min(kLongestBar, width - fixed - 3);
      const auto filled = static_cast<size_t>(shown * bar / total);
      return label + " [" + std::string(filled, '#') + std::string(bar - filled, '.') + "]" + tail;
    }
    if (fixed <= width && !tail.empty()) return label + tail;
  }
  return Fit(label, total > 0 ? percent : amount, width);
}

std::string RenderSummary(const std::string& label, uint64_t done, uint64_t total, double elapsed_s,
                          size_t width) {
  std::string rest = ": " + std::to_string(done);
  if (done < total) rest += " of " + std::to_string(total);
  rest += " bytes in " + ClockText(elapsed_s);
  const std::string rate = Rate(done, elapsed_s);
  if (!rate.empty()) rest += ", " + rate;
  return Fit(label, rest, width);
}

size_t Progress::Width() {
  winsize size = {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) {
    // The last column is left free: some terminals wrap when it is written.
    return static_cast<size_t>(size.ws_col) - 1;
  }
  return kDefaultWidth - 1;
}

void Progress::Start(const std::string& label, uint64_t total) {
  // Must come first: the closing line of a transfer still running needs the old label and counts.
  Finish();
  label_ = label;
  total_ = total;
  done_ = 0;
  start_ = std::chrono::steady_clock::now();
  // Dated back by one interval so that the first Update draws at once.
  drawn_ = start_ - kRedraw;
  active_ = enabled_;
  if (active_) width_ = Width();
}

void Progress::Update(uint64_t done) {
  // Stored before the early returns, so that Finish reports the last count even when its redraw
  // was skipped.
  done_ = done;
  if (!active_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - drawn_ < kRedraw) return;
  drawn_ = now;
  if (TakeResize()) width_ = Width();
  Draw();
}

void Progress::Finish() {
  if (!active_) return;
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  if (TakeResize()) width_ = Width();
  // The carriage return goes back over the bar, the escape sequence clears what a longer line left
  // behind, and the newline makes the summary stay.
  std::fprintf(stderr, "\r%s\x1b[K\n",
               RenderSummary(label_, done_, total_, elapsed, width_).c_str());
  std::fflush(stderr);
  // Makes a second call, such as the destructor's, print nothing.
  active_ = false;
}

void Progress::Note(const std::string& text) {
  if (active_) std::fputs("\r\x1b[K", stderr);
  std::fprintf(stderr, "torbel-client: %s\n", text.c_str());
  std::fflush(stderr);
  // The bar was wiped for the message; this lets the next Update draw it again without waiting out
  // the interval.
  drawn_ = std::chrono::steady_clock::now() - kRedraw;
}

void Progress::Draw() {
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  // No newline, so the cursor stays on the line for the next redraw, Note or Finish to overwrite.
  std::fprintf(stderr, "\r%s\x1b[K",
               RenderProgress(label_, done_, total_, elapsed, width_).c_str());
  std::fflush(stderr);
}

}  // namespace torbel::client
