// SPDX-License-Identifier: GPL-3.0-or-later
// DOS text mode over an open file: on reading, CR bytes are dropped and Ctrl-Z (0x1A) ends the
// file; on writing, every line feed becomes CR LF. Positions are those of the file itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos.h"

namespace torbel::platform {

class TextStream {
 public:
  explicit TextStream(File& file) : file_(file) {}

  // Reads up to and including the next line feed, at most `limit` characters (CRs dropped).
  // Returns false when nothing could be read (end of file, Ctrl-Z, or a read error).
  bool ReadLine(std::string& line, size_t limit);
  // Writes the text with every line feed as CR LF; false when a write failed.
  bool Write(std::string_view text);
  // The file position of the next byte to read (or to write).
  uint64_t Tell() const { return position_; }
  // Moves to a file position; a later read starts there. Clears the end-of-file state.
  bool Seek(uint64_t position);
  bool SeekEnd();

 private:
  bool Fill();

  File& file_;
  uint8_t buffer_[512];
  size_t begin_ = 0;
  size_t end_ = 0;
  uint64_t position_ = 0;  // of buffer_[begin_]
  bool at_end_ = false;    // Ctrl-Z seen or end of file
};

}  // namespace torbel::platform
