// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/dos/folder_names.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "host/dos/dos_names.h"

namespace torbel::host::dos {

namespace {

// A short name that shows as itself, unless another entry has it in another case.
bool ShowsAsItself(std::string_view host) {
  return !host.empty() && host[0] != '.' && IsShortName(host, false) && !IsDeviceName(host);
}

// Only a to z change, whatever the locale. The hash and SameDos both fold with this, so names that
// compare equal start probing at the same slot.
char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// FNV-1a of the upper-cased text: a host name and the short form it shows as hash alike.
uint32_t HashUpper(std::string_view text) {
  uint32_t hash = 2166136261u;
  for (char c : text) {
    hash ^= static_cast<unsigned char>(Upper(c));
    hash *= 16777619u;
  }
  return hash;
}

}  // namespace

const std::string* AliasBook::BoundAlias(const std::string& host_name) const {
  const auto found = bound_.find(host_name);
  return found == bound_.end() ? nullptr : &found->second;
}

void AliasBook::Bind(const std::string& host_name, const std::string& alias) {
  // A later binding replaces this one, while the earlier alias stays in owners_. After h is given
  // X and then Y, bound_ has only h to Y, but Issued stays true for X.
  bound_[host_name] = alias;
  owners_[alias] = host_name;
}

void AliasBook::NameTakenBy(const std::string& name, std::string_view holder) {
  if (owners_.empty()) return;
  const auto owner = owners_.find(name);
  if (owner == owners_.end() || owner->second == holder) return;
  const auto binding = bound_.find(owner->second);
  // The owner may have been given another alias since, and that newer binding must survive. The
  // owners_ entry stays, which keeps the alias from being handed out again.
  if (binding != bound_.end() && binding->second == name) bound_.erase(binding);
}

// Short names that only one host name has show as themselves. The others are given aliases:
// first those bound to them earlier (an earlier binding wins over a short name that came since),
// then, in host-name order, each the first of its candidates that is neither shown nor was ever
// handed out. With an empty book this is the assignment of AssignDosNames.
FolderNames::FolderNames(const std::vector<std::string>& host_names,
                         std::shared_ptr<AliasBook> book)
    : FolderNames(JoinNames(host_names), std::move(book)) {}

std::string FolderNames::JoinNames(const std::vector<std::string>& host_names) {
  std::string joined;
  for (const std::string& host : host_names) joined.append(host).push_back('\0');
  return joined;
}

FolderNames::FolderNames(std::string host_names, std::shared_ptr<AliasBook> book)
    : book_(std::move(book)), arena_(std::move(host_names)) {
  // Each name must end in a NUL, the last one too, so that end + 1 reaches the arena's size and
  // stops the loop. The block AB, NUL, cde, NUL gives starts 0 and 3, lengths 2 and 3.
  for (size_t at = 0; at < arena_.size();) {
    const size_t end = arena_.find('\0', at);
    starts_.push_back(static_cast<uint32_t>(at));
    lengths_.push_back(static_cast<uint8_t>(end - at));
    at = end + 1;
  }
  // A power of two, so that a mask can wrap the probing, and at least twice the entries, so that
  // Slot meets an empty slot: 8 entries get 16 slots, 9 get 32.
  size_t slots = 16;
  while (slots < starts_.size() * 2) slots *= 2;
  slots_.assign(slots, kEmpty);
  std::vector<uint32_t> pending;
  for (uint32_t entry = 0; entry < starts_.size(); ++entry) {
    const std::string_view host = HostName(entry);
    if (!ShowsAsItself(host)) {
      pending.push_back(entry);
      continue;
    }
    const size_t at = Slot(host);
    // The group test catches a third spelling. With readme, README and Readme, the second turns
    // the first's slot into kGone, so the third finds an empty slot and would otherwise show as
    // itself.
    if (slots_[at] == kEmpty && (groups_.empty() || groups_.count(UpperAscii(host)) == 0)) {
      slots_[at] = entry;  // the common case: a short name no other entry has
      ++used_slots_;
      continue;
    }
    const std::string form = UpperAscii(host);
    if (const auto group = groups_.find(form); group != groups_.end()) {
      group->second.emplace_back(host);
    } else {
      const uint32_t twin = slots_[at];
      slots_[at] = kGone;
      groups_[form] = {std::string(HostName(twin)), std::string(host)};
      pending.push_back(twin);
    }
    pending.push_back(entry);
  }
  const auto by_host = [this](uint32_t a, uint32_t b) { return HostName(a) < HostName(b); };
  std::sort(pending.begin(), pending.end(), by_host);
  std::vector<uint32_t> fresh;
  // Counted by index because the loop appends to pending as it runs, which may move its storage. A
  // holder displaced below gets its turn in a later round.
  for (size_t i = 0; i < pending.size(); ++i) {
    const uint32_t entry = pending[i];
    const std::string* bound = book_->BoundAlias(std::string(HostName(entry)));
    if (bound == nullptr) {
      fresh.push_back(entry);
      continue;
    }
    if (const auto holder = Lookup(*bound)) {
      // A file with that short name came while the alias's own file was away from the folder.
      Unindex(*holder);
      const std::string host(HostName(*holder));
      groups_[ShortFormOf(host)].push_back(host);
      pending.push_back(*holder);
    }
    // The alias must be stored first, since Index hashes what DosView returns for the entry.
    aliases_[entry] = *bound;
    Index(entry);
  }
  // Displaced holders were appended out of order, and the order decides who gets the earlier
  // candidates.
  std::sort(fresh.begin(), fresh.end(), by_host);
  for (const uint32_t entry : fresh) GiveAlias(entry);
  if (book_->Empty()) return;
  // An entry that shows as itself may use a name bound to a host name now absent, which must not
  // claim it again on its return.
  for (uint32_t entry = 0; entry < starts_.size(); ++entry) {
    if (aliases_.count(entry) == 0) book_->NameTakenBy(DosName(entry), HostName(entry));
  }
}

std::string_view FolderNames::HostName(size_t index) const {
  return std::string_view(arena_.data() + starts_[index], lengths_[index]);
}

std::string FolderNames::DosName(size_t index) const {
  return UpperAscii(DosView(static_cast<uint32_t>(index)));
}

std::optional<std::string> FolderNames::FindDos(const std::string& dos_name) const {
  const auto entry = Lookup(dos_name);
  if (!entry) return std::nullopt;
  return std::string(HostName(*entry));
}

std::optional<std::string> FolderNames::FindHost(const std::string& host_name) const {
  const auto entry = EntryOf(host_name);
  if (!entry) return std::nullopt;
  return DosName(*entry);
}

std::vector<std::string> FolderNames::SameIgnoringCase(const std::string& upper) const {
  std::vector<std::string> same;
  if (const auto group = groups_.find(upper); group != groups_.end()) same = group->second;
  if (const auto entry = Lookup(upper); entry && aliases_.count(*entry) == 0) {
    same.emplace_back(HostName(*entry));
  }
  return same;
}

bool FolderNames::Add(const std::string& host_name) {
  if (EntryOf(host_name)) return false;
  const std::string form = ShortFormOf(host_name);
  if (form.empty()) {
    AppendHost(host_name);
    GiveAlias(static_cast<uint32_t>(starts_.size() - 1));
    return true;
  }
  // Names with this form are already shown some other way, so who gets which name is left to a
  // fresh read.
  if (groups_.count(form) != 0) return false;
  const auto holder = Lookup(form);
  if (holder && aliases_.count(*holder) == 0) return false;  // the same name in another case
  AppendHost(host_name);
  const uint32_t entry = static_cast<uint32_t>(starts_.size() - 1);
  if (holder) {
    // Its short form is another file's alias, which stays with that file.
    groups_[form].push_back(host_name);
    GiveAlias(entry);
  } else {
    ShowAsItself(entry, form);
  }
  return true;
}

bool FolderNames::Remove(const std::string& host_name) {
  const auto found = EntryOf(host_name);
  if (!found) return false;
  const uint32_t entry = *found;
  const std::string dos = DosName(entry);
  // Names that another entry could show as once this one has gone: read the folder again.
  if (groups_.count(ShortFormOf(host_name)) != 0 || groups_.count(dos) != 0) return false;
  if (dos.empty()) {
    --nameless_;
  } else {
    // This must precede the erase below: Slot finds the entry by its alias, and without it would
    // search for the host name.
    Unindex(entry);
  }
  aliases_.erase(entry);
  garbage_ += host_name.size() + 1;
  // The last entry moves into the hole to keep entry numbers dense. Removing 1 from 0 to 4 turns 4
  // into 1, so its slot, alias, start and length must follow.
  const uint32_t last = static_cast<uint32_t>(starts_.size() - 1);
  if (entry != last) {
    const std::string last_dos = DosName(last);
    // Done while the last entry still has its alias and start, because Slot compares names through
    // them.
    if (!last_dos.empty()) slots_[Slot(last_dos)] = entry;
    if (auto alias = aliases_.extract(last)) {
      alias.key() = entry;
      aliases_.insert(std::move(alias));
    }
    starts_[entry] = starts_[last];
    lengths_[entry] = lengths_[last];
  }
  starts_.pop_back();
  lengths_.pop_back();
  // Packing waits until over half of the arena is garbage, so a pass copies less than it frees. Of
  // 10000 bytes, 5000 of garbage are left alone; 5100 shrink it to 4900.
  if (garbage_ > 4096 && garbage_ * 2 > arena_.size()) {
    std::string packed;
    packed.reserve(arena_.size() - garbage_);
    for (size_t i = 0; i < starts_.size(); ++i) {
      uint32_t& start = starts_[i];
      const std::string_view host(arena_.data() + start, lengths_[i]);
      start = static_cast<uint32_t>(packed.size());
      packed.append(host.data(), host.size()).push_back('\0');
    }
    arena_ = std::move(packed);
    garbage_ = 0;
  }
  return true;
}

void FolderNames::AppendHost(const std::string& host_name) {
  starts_.push_back(static_cast<uint32_t>(arena_.size()));
  lengths_.push_back(static_cast<uint8_t>(host_name.size()));
  arena_.append(host_name).push_back('\0');
}

// The entry's alias, or its host name, which it shows as upper-cased.
std::string_view FolderNames::DosView(uint32_t entry) const {
  if (aliases_.empty()) return HostName(entry);
  const auto alias = aliases_.find(entry);
  return alias != aliases_.end() ? std::string_view(alias->second) : HostName(entry);
}

bool FolderNames::SameDos(uint32_t entry, std::string_view dos_name) const {
  const std::string_view name = DosView(entry);
  if (name.size() != dos_name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (Upper(name[i]) != Upper(dos_name[i])) return false;
  }
  return true;
}

size_t FolderNames::Slot(std::string_view dos_name) const {
  const size_t mask = slots_.size() - 1;
  // A kGone slot is stepped over, since a name placed past it must still be found. The loop ends
  // because the constructor and Index keep at least half the slots kEmpty.
  for (size_t at = HashUpper(dos_name) & mask;; at = (at + 1) & mask) {
    const uint32_t entry = slots_[at];
    if (entry == kEmpty) return at;
    if (entry != kGone && SameDos(entry, dos_name)) return at;
  }
}

std::optional<uint32_t> FolderNames::Lookup(std::string_view dos_name) const {
  const uint32_t entry = slots_[Slot(dos_name)];
  if (entry == kEmpty) return std::nullopt;
  return entry;
}

void FolderNames::Index(uint32_t entry) {
  // The kGone slots count as used because they lengthen the search as well. With 16 slots the
  // eighth name fits, and the ninth makes the index grow to 32.
  if ((used_slots_ + 1) * 2 > slots_.size()) Grow();
  const size_t mask = slots_.size() - 1;
  size_t at = HashUpper(DosView(entry)) & mask;
  while (slots_[at] != kEmpty && slots_[at] != kGone) at = (at + 1) & mask;
  if (slots_[at] == kEmpty) ++used_slots_;
  slots_[at] = entry;
}

void FolderNames::Unindex(uint32_t entry) {
  const size_t at = Slot(DosView(entry));
  // Marked kGone, not kEmpty: an empty slot would end the search for names further along the path.
  if (slots_[at] == entry) slots_[at] = kGone;
}

void FolderNames::Grow() {
  std::vector<uint32_t> old;
  old.swap(slots_);
  slots_.assign(old.size() * 2, kEmpty);
  // Index counts the slots afresh, and the kGone marks are not carried over.
  used_slots_ = 0;
  for (const uint32_t entry : old) {
    if (entry != kEmpty && entry != kGone) Index(entry);
  }
}

// Host names have no index of their own, so the entry is sought under the DOS names it could show
// as: its short form, then its bound alias. Each hit is checked, as another entry may hold that
// name.
std::optional<uint32_t> FolderNames::EntryOf(const std::string& host_name) const {
  const auto is_it = [this, &host_name](std::optional<uint32_t> entry) {
    return entry && HostName(*entry) == host_name;
  };
  if (const std::string form = ShortFormOf(host_name); !form.empty()) {
    if (const auto entry = Lookup(form); is_it(entry)) return entry;
  }
  if (const std::string* bound = book_->BoundAlias(host_name)) {
    if (const auto entry = Lookup(*bound); is_it(entry)) return entry;
  }
  if (nameless_ == 0) return std::nullopt;
  // Entries without an alias are not in the index, so only a scan finds them.
  for (const auto& [entry, alias] : aliases_) {
    if (alias.empty() && HostName(entry) == host_name) return entry;
  }
  return std::nullopt;
}

void FolderNames::GiveAlias(uint32_t entry) {
  const std::string host(HostName(entry));
  const std::string* bound = book_->BoundAlias(host);
  std::string alias;
  if (bound != nullptr && !Lookup(*bound)) {
    alias = *bound;
  } else {
    alias = ProbeAliases(host, [this](const std::string& candidate) {
      // Skipping shown names keeps the index unique, and skipping issued ones keeps the name of an
      // absent file from reaching another.
      return Lookup(candidate) || book_->Issued(candidate) ? AliasProbe::kSkip : AliasProbe::kTake;
    });
    if (!alias.empty()) book_->Bind(host, alias);
  }
  // The empty alias is stored too: it makes DosName return an empty string instead of the host
  // name, and the scan in EntryOf relies on it.
  aliases_[entry] = alias;
  if (alias.empty()) {
    ++nameless_;
  } else {
    Index(entry);
  }
}

void FolderNames::ShowAsItself(uint32_t entry, const std::string& form) {
  // The entry has no record in aliases_, so Index files it under its host name, which folds to the
  // form.
  Index(entry);
  book_->NameTakenBy(form, HostName(entry));
}

}  // namespace torbel::host::dos
