// The receiving side's file handling: a file arrives under a temporary name in its target's
// folder and replaces the target only when it is complete, so that a failed receive never
// destroys a file that was there before.
#pragma once

#include <string>
#include <string_view>

#include "platform/dos.h"
#include "ymodem/transfer.h"

namespace torbel::ymodem {

// The temporary name in the target's folder: "TORBELYR.$$$", or "TORBELYR.$$1" when the target
// itself has the first name.
std::string TemporaryNameFor(std::string_view target);

// Owns the temporary file of one received file. Its end decides what stays on the disk:
// Discard deletes the partial data; Commit has put the file in place. When the receive is left
// by neither (the user's ESC unwinding it), the partial data stay under the target's name if no
// file of that name existed before, and the old file stays otherwise.
class ReceivedFile {
 public:
  ReceivedFile(platform::Dos& dos, Transfer& transfer, std::string_view target);
  ~ReceivedFile();
  ReceivedFile(const ReceivedFile&) = delete;
  ReceivedFile& operator=(const ReceivedFile&) = delete;

  // Creates the temporary file as TransferFile. False when the target cannot be replaced (an
  // existing target that cannot be opened for writing) or the temporary cannot be created.
  bool Create();
  // Closes TransferFile (if open) and deletes the temporary.
  void Discard();
  // Cuts or extends the closed temporary to `size` (0: as received). False on a failure.
  bool SetSize(uint32_t size);
  // Gives the temporary the header's time; a file that cannot be opened keeps its own time.
  void SetTime(std::string_view time_text);
  // Replaces the target by the temporary. False when that fails (the temporary is deleted).
  bool Commit();

 private:
  enum class End { kOpen, kDiscarded, kCommitted };

  platform::Dos& dos_;
  Transfer& transfer_;
  std::string target_;
  std::string temporary_;
  bool target_existed_ = false;
  End end_ = End::kOpen;
};

}  // namespace torbel::ymodem
