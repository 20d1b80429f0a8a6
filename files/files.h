// SPDX-License-Identifier: GPL-3.0-or-later
// The file-service commands: each takes the argument line (upper-cased, at most 80 characters)
// and ends with one SendReply.
#pragma once

#include "core/context.h"

namespace torbel::files {

// D: the command interpreter's DIR listing, reformatted to NAME.EXT, sent as a raw stream.
void ListDirectory(core::Context& context, const char* argument);
// L: sends a file as a raw stream ended by Ctrl-Z.
void SendFile(core::Context& context, const char* argument);
// S and T: receives a raw stream into a file, keeping the old file under its .BAK name.
void ReceiveFile(core::Context& context, const char* argument);
// S and T refused before anything is stored: the device's stream is read to its Ctrl-Z (or a
// time-out) and dropped, then '&' as for a file that cannot be created.
void RefuseFile(core::Context& context);
// H: reports the current directory (empty argument) or changes drive and directory.
void ChangeDirectory(core::Context& context, const char* argument);
// K: deletes the plain files matching a name or pattern.
void DeleteFiles(core::Context& context, const char* argument);
// M: creates a directory.
void MakeDirectory(core::Context& context, const char* argument);
// X: removes a directory.
void RemoveDirectory(core::Context& context, const char* argument);

}  // namespace torbel::files
