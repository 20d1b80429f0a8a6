// SPDX-License-Identifier: GPL-3.0-or-later
// The entries of one folder with their DOS names. A host name that needs an alias keeps the one
// it was given for as long as the server runs, and no alias is ever handed out twice in one
// folder: a device that repeats a request after a lost reply, or names a file it saw a while
// ago, reaches that file or none, never another one that took its alias.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace torbel::host::dos {

// The aliases handed out in one folder while the server runs: which host name each is bound to.
class AliasBook {
 public:
  // The alias the host name is bound to, or nullptr.
  const std::string* BoundAlias(const std::string& host_name) const;
  // Whether the alias was ever handed out in this folder.
  bool Issued(const std::string& alias) const { return owners_.count(alias) != 0; }
  bool Empty() const { return owners_.empty(); }
  // Hands the alias out to the host name, for good.
  void Bind(const std::string& host_name, const std::string& alias);
  // A file now has `name` as its own name: a host name bound to it as an alias, other than
  // `holder`, loses its binding (it gets a new alias when it comes back). The alias stays issued.
  void NameTakenBy(const std::string& name, std::string_view holder);

 private:
  std::unordered_map<std::string, std::string> bound_;   // host name -> alias
  std::unordered_map<std::string, std::string> owners_;  // alias -> host name it was given to
};

// The names of the folder, compact enough for folders of a hundred thousand entries: the host
// names in one block, one open-addressing index by DOS name, and the aliases aside.
class FolderNames {
 public:
  // The names of a folder holding exactly `host_names`, honouring and extending `book`.
  explicit FolderNames(const std::vector<std::string>& host_names,
                       std::shared_ptr<AliasBook> book = std::make_shared<AliasBook>());
  // The same, the host names each ended by a NUL in one block (as ReadHostNames gives them).
  FolderNames(std::string host_names, std::shared_ptr<AliasBook> book);

  size_t size() const { return starts_.size(); }
  std::string_view HostName(size_t index) const;
  // "" for an entry that no alias was left for.
  std::string DosName(size_t index) const;

  // The host name shown as `dos_name` (upper-case), or nullopt.
  std::optional<std::string> FindDos(const std::string& dos_name) const;
  // The DOS name of the entry `host_name`, or nullopt when the folder has none.
  std::optional<std::string> FindHost(const std::string& host_name) const;
  // The host names that are short names equal to `upper` ignoring case.
  std::vector<std::string> SameIgnoringCase(const std::string& upper) const;

  // Takes in a name the folder gained or lost. False, and nothing changed, when another entry's
  // name would change with it (names differing only in case) or the name was not (or already)
  // there: the caller reads the folder again.
  bool Add(const std::string& host_name);
  bool Remove(const std::string& host_name);

 private:
  static constexpr uint32_t kEmpty = UINT32_MAX;
  static constexpr uint32_t kGone = UINT32_MAX - 1;

  static std::string JoinNames(const std::vector<std::string>& host_names);
  void AppendHost(const std::string& host_name);
  std::string_view DosView(uint32_t entry) const;
  // The index's slot for `dos_name`: the one holding it, else the first free one on its path.
  size_t Slot(std::string_view dos_name) const;
  std::optional<uint32_t> Lookup(std::string_view dos_name) const;
  void Index(uint32_t entry);
  void Unindex(uint32_t entry);
  void Grow();
  bool SameDos(uint32_t entry, std::string_view dos_name) const;
  // The entry of the host name, or nullopt.
  std::optional<uint32_t> EntryOf(const std::string& host_name) const;
  // Gives the entry its bound alias when that is free, else a new one never handed out before.
  void GiveAlias(uint32_t entry);
  // Shows the entry under its own short form, which no one holds.
  void ShowAsItself(uint32_t entry, const std::string& form);

  std::shared_ptr<AliasBook> book_;
  std::string arena_;             // the host names, each ended by a NUL
  std::vector<uint32_t> starts_;  // where each entry's host name starts in arena_
  std::vector<uint8_t> lengths_;  // and its length (a Linux name has at most 255 bytes)
  std::vector<uint32_t> slots_;   // index by DOS name: entry numbers, kEmpty or kGone
  size_t used_slots_ = 0;         // slots not kEmpty
  std::unordered_map<uint32_t, std::string> aliases_;  // entry -> its alias ("" for none left)
  // Short form -> the host names with that form that are not shown as it.
  std::unordered_map<std::string, std::vector<std::string>> groups_;
  size_t garbage_ = 0;   // bytes of arena_ that removed names left
  size_t nameless_ = 0;  // entries that no alias was left for
};

}  // namespace torbel::host::dos
