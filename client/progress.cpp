#include "client/progress.h"

#include <cstdio>

namespace torbel::client {

namespace {

constexpr int kBarWidth = 24;

std::string Clock(double seconds) {
  const long s = static_cast<long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

}  // namespace

std::string RenderProgress(const std::string& label, uint64_t done, uint64_t total,
                           double elapsed_s) {
  const double rate = elapsed_s > 0 ? static_cast<double>(done) / elapsed_s : 0;
  char line[256];
  std::string text = label + " ";
  if (total > 0) {
    const uint64_t shown = done < total ? done : total;
    const int filled = static_cast<int>(shown * kBarWidth / total);
    text += '[';
    text.append(static_cast<size_t>(filled), '#');
    text.append(static_cast<size_t>(kBarWidth - filled), '.');
    text += ']';
    std::snprintf(line, sizeof line, " %3d%% %llu/%llu bytes",
                  static_cast<int>(shown * 100 / total), static_cast<unsigned long long>(done),
                  static_cast<unsigned long long>(total));
  } else {
    std::snprintf(line, sizeof line, "%llu bytes", static_cast<unsigned long long>(done));
  }
  text += line;
  std::snprintf(line, sizeof line, "  %.1f kB/s", rate / 1000);
  text += line;
  if (total > 0 && rate > 0 && done < total) {
    text += "  " + Clock(static_cast<double>(total - done) / rate) + " left";
  } else {
    text += "  " + Clock(elapsed_s);
  }
  return text;
}

void Progress::Start(const std::string& label, uint64_t total) {
  Finish();
  label_ = label;
  total_ = total;
  done_ = 0;
  start_ = std::chrono::steady_clock::now();
  drawn_ = start_ - std::chrono::seconds(1);
  active_ = enabled_;
}

void Progress::Update(uint64_t done) {
  done_ = done;
  if (!active_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - drawn_ < std::chrono::milliseconds(100)) return;
  drawn_ = now;
  Draw();
}

void Progress::Finish() {
  if (!active_) return;
  Draw();
  std::fputc('\n', stderr);
  active_ = false;
}

void Progress::Draw() {
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  std::fprintf(stderr, "\r%s\x1b[K", RenderProgress(label_, done_, total_, elapsed).c_str());
  std::fflush(stderr);
}

}  // namespace torbel::client
