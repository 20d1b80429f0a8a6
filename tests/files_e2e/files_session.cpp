// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/files_e2e/files_session.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace torbel::files_e2e {

namespace fs = std::filesystem;

// Runs a server on a throwaway folder, plays the device's side of the line and gives tests plain
// strings to compare. The destructor ends the server before deleting the folder it works in. A
// request goes out first, then a stream if the command takes one, and the reply is whatever
// arrives until the line falls silent. Bytes that come in while a stream is sent wait in early_
// for the next Answer.
FilesSession::FilesSession(std::vector<std::string> args, std::map<std::string, std::string> env) {
  std::string pattern = (fs::temp_directory_path() / "torbel-files-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern then holds the real name. On failure server_
  // stays null and started_ false.
  if (mkdtemp(pattern.data()) == nullptr) return;
  outer_ = pattern;
  drive_ = outer_ + "/DRIVE";
  fs::create_directory(drive_);
  env["TORBEL_DRIVE_C"] = drive_;
  server_ = std::make_unique<e2e::ServerProcess>(
      e2e::ServerSetup{.args = std::move(args), .env = std::move(env)});
  started_ = server_->WaitForConsole("Press ESC to exit.\n");
}

FilesSession::~FilesSession() {
  if (server_ != nullptr) {
    server_->Type("\x1b");
    server_->WaitForExit();
    server_.reset();
  }
  // With an error code a failed removal cannot throw out of the destructor, which would end the
  // test program.
  std::error_code ignored;
  if (!outer_.empty()) fs::remove_all(outer_, ignored);
}

bool FilesSession::Request(char letter, std::string_view argument) {
  if (server_ == nullptr || device().Enquire(kEnquireMs) != client::Status::kOk) return false;
  return device().SendCommand(letter, argument) == client::Status::kOk;
}

std::string FilesSession::Answer(int quiet_ms) {
  std::string bytes = std::move(early_);
  // A moved-from string has an unspecified value; clearing it keeps these bytes out of a second
  // Answer.
  early_.clear();
  uint8_t b = 0;
  while (device().ReadByte(b, quiet_ms) == client::Status::kOk)
    bytes.push_back(static_cast<char>(b));
  return bytes;
}

std::string FilesSession::Reply(int quiet_ms) {
  std::string reply;
  for (const char c : Answer(quiet_ms)) {
    if (c != static_cast<char>(client::byte::kXon) && c != static_cast<char>(client::byte::kXoff)) {
      reply.push_back(c);
    }
  }
  return reply;
}

std::string FilesSession::Exchange(char letter, std::string_view argument) {
  if (!Request(letter, argument)) return "<no ACK>";
  return Answer();
}

bool FilesSession::SendStream(std::string_view data) {
  constexpr size_t kPiece = 32;
  constexpr int kPieceMs = 16;  // 32 bytes take 18 ms at 19200 baud with 8N2
  constexpr int kHeldMs = 10000;
  std::string stream(data);
  stream.push_back('\x1a');
  bool held = false;
  for (size_t at = 0; at < stream.size();) {
    uint8_t b = 0;
    // Listening comes before each piece, so a pending XOFF stops the next one. The first pass only
    // polls; later waits of 16 ms also pace the sending. While held, any byte but XON restarts the
    // 10 s wait.
    const client::Status s = device().ReadByte(b, held ? kHeldMs : at == 0 ? 0 : kPieceMs);
    if (s == client::Status::kOk) {
      if (b == client::byte::kXoff || b == client::byte::kXon) {
        held = b == client::byte::kXoff;
      } else {
        early_.push_back(static_cast<char>(b));
      }
      continue;
    }
    if (held) return false;  // no XON within the time allowed
    const std::string_view piece = std::string_view(stream).substr(at, kPiece);
    if (device().SendBytes(piece) != client::Status::kOk) return false;
    at += piece.size();
  }
  return true;
}

std::string RunSteps(FilesSession& session, const std::vector<Step>& steps) {
  std::string mismatches;
  for (const Step& step : steps) {
    const std::string answer = session.Exchange(step.letter, step.argument);
    if (answer == step.answer) continue;
    mismatches += std::string(1, step.letter) + " '" + step.argument + "': got \"" +
                  Visible(answer) + "\", expected \"" + Visible(step.answer) + "\"\n";
  }
  return mismatches;
}

std::string Visible(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    // Without the unsigned cast a byte from 0x80 up could give a negative index. 0x1a becomes
    // <1a>.
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f) {
      out.push_back(c);
    } else {
      out += {'<', kHex[u >> 4], kHex[u & 15], '>'};
    }
  }
  return out;
}

void WriteHostFile(const std::string& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool HostExists(const std::string& path) {
  std::error_code ignored;
  // symlink_status does not follow links, so a dangling link counts as existing.
  return fs::exists(fs::symlink_status(path, ignored));
}

std::vector<std::string> HostEntries(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  // A folder that cannot be opened gives an empty list, the same as an empty folder.
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string AllBytesButCtrlZ(size_t size) {
  std::string data;
  // i runs ahead of the length by one for each Ctrl-Z left out, so the pattern repeats every 255
  // bytes.
  for (size_t i = 0; data.size() < size; ++i) {
    const char c = static_cast<char>(i % 256);
    if (c != '\x1a') data.push_back(c);
  }
  return data;
}

}  // namespace torbel::files_e2e
