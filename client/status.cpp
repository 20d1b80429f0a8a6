// SPDX-License-Identifier: GPL-3.0-or-later
#include "client/status.h"

namespace torbel::client {

namespace {

// Gives the fixed English text for a Status by searching a small constant table; a value that has
// no row comes out as "unknown", so a new Status needs a row here too.
struct Entry {
  Status status;
  const char* text;
};

constexpr Entry kTexts[] = {
    {Status::kOk, "ok"},
    {Status::kTimedOut, "timed out"},
    {Status::kNoAck, "no ACK from the server"},
    {Status::kOpenFailed, "cannot open the port"},
    {Status::kIoError, "read or write on the port failed"},
    {Status::kBadArgument, "request cannot be sent"},
    {Status::kInterrupted, "interrupted"},
    {Status::kBusy, "the line does not fall quiet"},
    {Status::kInTransfer, "the PC is still in a YMODEM transfer"},
};

}  // namespace

// The text is a string literal: valid for the whole run, not to be freed.
const char* StatusText(Status status) {
  for (const Entry& e : kTexts) {
    if (e.status == status) return e.text;
  }
  return "unknown";
}

}  // namespace torbel::client
