#include "ymodem/framing.h"

namespace torbel::ymodem {

namespace {
constexpr int kCancelBytes = 8;
}

uint8_t CancelTransfer(core::Context& context, Transfer& transfer) {
  link::Link& link = context.link;
  link.ReceiveTimeout = kWorkingTimeout;
  bool timed_out = false;
  do {
    link.ReadByte(timed_out);
  } while (!timed_out);
  for (int i = 0; i < kCancelBytes; ++i) link.SendByte(kCan);
  for (int i = 0; i < kCancelBytes; ++i) link.SendByte(kBs);
  if (transfer.TransferFile) {
    transfer.TransferFile->Close();
    transfer.TransferFile.reset();
  }
  return core::kFailed;
}

}  // namespace torbel::ymodem
