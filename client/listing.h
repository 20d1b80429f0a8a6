// SPDX-License-Identifier: GPL-3.0-or-later
// What the client reads from the server's directory listing (D).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace torbel::client {

// The size of the plain file `name` (its 8.3 name, any case) in a listing: the entry line that
// starts with the name and a blank, followed by the size with or without thousands separators.
// nullopt when there is no such entry, or it is a directory.
std::optional<uint64_t> SizeInListing(std::string_view listing, std::string_view name);

}  // namespace torbel::client
