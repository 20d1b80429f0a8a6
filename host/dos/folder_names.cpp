// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/dos/folder_names.h"

#include <utility>

#include "host/dos/dos_names.h"

namespace torbel::host::dos {

// An entry needs an alias when it is no short name or shares its short form with another entry.
// Aliases are handed out in host-name order, each to the first of its own candidates that is
// free, so a new or removed name changes nothing else unless its alias was passed over by a later
// entry's search or a later entry holds the alias it would take.
FolderNames::FolderNames(const std::vector<std::string>& host_names) {
  const std::vector<std::string> dos_names = AssignDosNames(host_names);
  for (const std::string& host : host_names) {
    const std::string form = ShortFormOf(host);
    if (!form.empty()) short_forms_[form].push_back(host);
  }
  entries_.reserve(host_names.size());
  for (size_t i = 0; i < host_names.size(); ++i) {
    const std::string form = ShortFormOf(host_names[i]);
    Insert(host_names[i], dos_names[i], form.empty() || short_forms_[form].size() > 1);
  }
  for (const Entry& entry : entries_) {
    if (!entry.alias) continue;
    if (entry.dos.empty()) {
      exhausted_ = true;
    } else {
      CountPassed(entry, 1);
    }
  }
}

const std::string* FolderNames::FindDos(const std::string& dos_name) const {
  const auto found = by_dos_.find(dos_name);
  return found == by_dos_.end() ? nullptr : &entries_[found->second].host;
}

const std::string* FolderNames::FindHost(const std::string& host_name) const {
  const auto found = by_host_.find(host_name);
  return found == by_host_.end() ? nullptr : &entries_[found->second].dos;
}

const std::vector<std::string>& FolderNames::SameIgnoringCase(const std::string& upper) const {
  static const std::vector<std::string> kNone;
  const auto found = short_forms_.find(upper);
  return found == short_forms_.end() ? kNone : found->second;
}

bool FolderNames::Add(const std::string& host_name) {
  if (exhausted_ || by_host_.count(host_name) != 0) return false;
  const std::string form = ShortFormOf(host_name);
  if (!form.empty()) {
    if (short_forms_.count(form) != 0 || by_dos_.count(form) != 0) return false;
    short_forms_[form].push_back(host_name);
    Insert(host_name, form, false);
    return true;
  }
  const std::string alias = PickForNew(host_name);
  if (alias.empty()) return false;
  Insert(host_name, alias, true);
  CountPassed(entries_.back(), 1);
  return true;
}

bool FolderNames::Remove(const std::string& host_name) {
  const auto found = by_host_.find(host_name);
  if (exhausted_ || found == by_host_.end()) return false;
  const size_t index = found->second;
  const std::string form = ShortFormOf(host_name);
  if (SameIgnoringCase(form).size() > 1) return false;
  if (passed_.count(entries_[index].dos) != 0) return false;
  if (entries_[index].alias) CountPassed(entries_[index], -1);
  if (!form.empty()) short_forms_.erase(form);
  by_dos_.erase(entries_[index].dos);
  by_host_.erase(found);
  if (index + 1 != entries_.size()) {
    entries_[index] = std::move(entries_.back());
    by_host_[entries_[index].host] = index;
    by_dos_[entries_[index].dos] = index;
  }
  entries_.pop_back();
  return true;
}

void FolderNames::Insert(const std::string& host_name, const std::string& dos_name, bool alias) {
  by_host_[host_name] = entries_.size();
  if (!dos_name.empty()) by_dos_[dos_name] = entries_.size();
  entries_.push_back(Entry{host_name, dos_name, alias});
}

void FolderNames::CountPassed(const Entry& entry, int step) {
  ProbeAliases(entry.host, [this, &entry, step](const std::string& alias) {
    if (alias == entry.dos) return AliasProbe::kTake;
    if (step > 0) {
      ++passed_[alias];
    } else if (const auto it = passed_.find(alias); it != passed_.end() && --it->second == 0) {
      passed_.erase(it);
    }
    return AliasProbe::kSkip;
  });
}

std::string FolderNames::PickForNew(const std::string& host_name) const {
  return ProbeAliases(host_name, [this, &host_name](const std::string& alias) {
    const auto owner = by_dos_.find(alias);
    if (owner == by_dos_.end()) return AliasProbe::kTake;
    const Entry& entry = entries_[owner->second];
    return entry.alias && host_name < entry.host ? AliasProbe::kGiveUp : AliasProbe::kSkip;
  });
}

}  // namespace torbel::host::dos
