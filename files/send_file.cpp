// SPDX-License-Identifier: GPL-3.0-or-later
// L: a PC file to the device as a raw stream ended by Ctrl-Z.
#include <memory>

#include "catalog/message_numbers.h"
#include "files/files.h"
#include "files/raw_stream.h"
#include "link/link.h"
#include "protocol/result_code.h"

namespace torbel::files {

namespace {

using enum catalog::MessageNumber;

// A 0x1A in the file ends the transfer; only ESC abandons a pause.
constexpr RawStreamRules kSendFileRules{true, 0};

}  // namespace

void SendFile(core::Context& context, const char* argument) {
  context.sound.ResetProgressChirp();
  int error = platform::kDosOk;
  std::unique_ptr<platform::File> file =
      context.platform.dos.OpenFile(argument, platform::OpenMode::kRead, error);
  if (context.options.Verbose == 1) context.Print(kMsgOpening, {argument});
  if (file == nullptr) {
    context.SendReply(core::kNoSuchFile);
    return;
  }
  StreamEnd end = StreamEnd::kComplete;
  {
    link::PacedOutput paced(context.platform.serial);
    end = SendRawStream(context, *file, kSendFileRules);
    file->Close();
    if (context.options.Verbose == 1) context.Print(kMsgClosing, {argument});
    context.link.SendByte(kCtrlZ);
  }
  context.SendReply(ReplyAfter(end));
}

}  // namespace torbel::files
