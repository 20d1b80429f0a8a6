// SPDX-License-Identifier: GPL-3.0-or-later
// DOS 8.3 names: validity, upper-casing, the short aliases of host names that DOS cannot show,
// and DOS wildcard matching on the 11-character name and extension fields.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/dos_pattern.h"

namespace torbel::host::dos {

// Upper-cases the ASCII letters; other bytes stay as they are.
std::string UpperAscii(std::string_view text);

// True for a name DOS accepts as it stands ignoring case: 1 to 8 characters, optionally a dot and
// 1 to 3 characters, all from the DOS set; no wildcards. Bytes above 0x7F only when allow_high.
bool IsShortName(std::string_view name, bool allow_high);

// True for the names of DOS's character devices, with or without an extension: CON, PRN, AUX,
// NUL, COM1 to COM4, LPT1 to LPT3 and CLOCK$, in any case. DOS opens the device for such a name
// in every folder, so no file or folder of that name can ever be reached.
bool IsDeviceName(std::string_view name);

// The upper-cased host name when it is a short name that can appear as itself (no leading dot,
// no bytes above 0x7F, not a device name), otherwise "".
std::string ShortFormOf(std::string_view host_name);

// What the caller of ProbeAliases does with one offered alias.
enum class AliasProbe { kTake, kSkip, kGiveUp };

// Offers the host name's aliases NAME~N.EXT in the one order every assignment tries them, until
// `decide` takes one (returned) or gives up or all are refused ("").
std::string ProbeAliases(std::string_view host_name,
                         const std::function<AliasProbe(const std::string&)>& decide);

// The DOS name of each host name of one folder, in the same order: the upper-cased name when it
// is a short name that no other host name equals ignoring case, otherwise an alias NAME~N.EXT.
// An alias depends on the host name and on the other names that compete for it, not on order.
std::vector<std::string> AssignDosNames(const std::vector<std::string>& host_names);

// A search pattern or a name in the DOS directory-entry form (protocol::FcbOf), where the
// entries "." and ".." of a folder stand as themselves, as DOS keeps them.
using protocol::FcbName;
FcbName ToFcb(std::string_view name);
using protocol::MatchFcb;
// True when the pattern text holds only DOS name characters, dots and the wildcards ? and *.
bool IsValidPattern(std::string_view pattern);

}  // namespace torbel::host::dos
