// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/sys_error.h"

#include <netdb.h>
#include <string.h>

#include <string_view>

namespace torbel::net {

// Tells failures apart by call name as well as number. Names are compared as text, since equal
// literals may differ in address; EAI_ codes need gai_strerror because strerror would misread
// them.
bool SysError::Is(const char* failed_call, int code) const {
  return error == code && call != nullptr && failed_call != nullptr &&
         std::string_view(call) == failed_call;
}

std::string ErrorText(const SysError& failure) {
  if (failure.call != nullptr && std::string_view(failure.call) == "getaddrinfo") {
    return gai_strerror(failure.error);
  }
  return strerror(failure.error);
}

}  // namespace torbel::net
