// SPDX-License-Identifier: GPL-3.0-or-later
// What the server sends after a command: nothing on success, one result byte on failure, a
// Ctrl-Z on success with its -z option, and for H with an empty argument the path first. Silence
// alone cannot tell success from a slow failure, so a quiet line is confirmed by ENQ: the server
// answers ACK only back in its command loop, after any result byte. C then leaves it idle.
#pragma once

#include <string>

#include "client/device_link.h"

namespace torbel::client {

struct ReplyOptions {
  int quiet_ms = 300;   // silence after which the server is asked whether it is idle
  int busy_ms = 30000;  // how long a command may still run before the ACK
  bool text = false;    // the reply is text (a path) before any result byte
};

// The bytes of the reply, Ctrl-Z left out; for a non-text reply at most the result byte.
Status CollectReply(DeviceLink& link, const ReplyOptions& options, std::string& bytes);
// ENQ, the bytes that come before ACK into `late`, then C and its answer. kNoAck when the server
// does not acknowledge within `busy_ms`.
Status Synchronize(DeviceLink& link, int busy_ms, std::string& late);

}  // namespace torbel::client
