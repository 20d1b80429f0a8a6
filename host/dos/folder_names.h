// SPDX-License-Identifier: GPL-3.0-or-later
// The entries of one folder with their DOS names, kept equal to what AssignDosNames gives for the
// current host names while single names come and go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace torbel::host::dos {

class FolderNames {
 public:
  // The names of a folder holding exactly `host_names`.
  explicit FolderNames(const std::vector<std::string>& host_names);

  size_t size() const { return entries_.size(); }
  const std::string& HostName(size_t index) const { return entries_[index].host; }
  // "" for an entry that no alias was left for.
  const std::string& DosName(size_t index) const { return entries_[index].dos; }

  // The host name shown as `dos_name` (upper-case), or nullptr.
  const std::string* FindDos(const std::string& dos_name) const;
  // The DOS name of the entry `host_name`, or nullptr when the folder has none.
  const std::string* FindHost(const std::string& host_name) const;
  // The host names that are short names equal to `upper` ignoring case.
  const std::vector<std::string>& SameIgnoringCase(const std::string& upper) const;

  // Takes in a name the folder gained or lost, with the DOS names a fresh assignment gives.
  // False, and nothing changed, when the change would give another entry a different DOS name
  // or the name was not (or already) there: the caller reads the folder again.
  bool Add(const std::string& host_name);
  bool Remove(const std::string& host_name);

 private:
  struct Entry {
    std::string host;
    std::string dos;
    bool alias = false;
  };

  void Insert(const std::string& host_name, const std::string& dos_name, bool alias);
  // Counts the aliases the entry's own alias search passed over, taken by others.
  void CountPassed(const Entry& entry, int step);
  // The alias a fresh assignment gives a new entry that needs one; "" when it would take the
  // alias of an entry that comes after it, or none is left.
  std::string PickForNew(const std::string& host_name) const;

  std::vector<Entry> entries_;
  std::unordered_map<std::string, size_t> by_host_;
  std::unordered_map<std::string, size_t> by_dos_;
  // Upper-cased short host name -> the host names with that form.
  std::unordered_map<std::string, std::vector<std::string>> short_forms_;
  // Alias -> how many entries' alias searches found it taken and went on.
  std::unordered_map<std::string, uint32_t> passed_;
  bool exhausted_ = false;  // some entry got no alias at all
};

}  // namespace torbel::host::dos
