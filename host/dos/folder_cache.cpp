// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/dos/folder_cache.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

namespace torbel::host::dos {

namespace {

// The entries made or taken away, by anyone; changes to the files themselves do not matter.
constexpr uint32_t kEntryEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;

// This layer's changes whose events are read together at most: about one read's worth.
constexpr size_t kPendingBatch = 128;

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

bool FolderStamp::SameFolder(const FolderStamp& other) const {
  return device == other.device && inode == other.inode;
}

bool FolderStamp::operator==(const FolderStamp& other) const {
  return SameFolder(other) && SameTime(modified, other.modified) &&
         SameTime(changed, other.changed) && size == other.size && links == other.links;
}

void StampOf(const struct stat& st, FolderStamp& stamp) {
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.modified = st.st_mtim;
  stamp.changed = st.st_ctim;
  stamp.size = st.st_size;
  stamp.links = st.st_nlink;
}

SysError ReadStamp(int directory, FolderStamp& stamp) {
  struct stat st {};
  if (fstat(directory, &st) != 0) return SysError::Last("fstat");
  StampOf(st, stamp);
  return {};
}

FolderCache::FolderCache(size_t capacity, bool watch_folders)
    : capacity_(capacity), events_(watch_folders ? inotify_init1(IN_NONBLOCK | IN_CLOEXEC) : -1) {}

FolderCache::~FolderCache() = default;

std::list<FolderCache::Slot>::iterator FolderCache::FindSlot(const FolderStamp& stamp) {
  for (auto it = slots_.begin(); it != slots_.end(); ++it) {
    if (it->stamp.SameFolder(stamp)) return it;
  }
  return slots_.end();
}

std::list<FolderCache::Slot>::iterator FolderCache::FindWatch(int watch) {
  for (auto it = slots_.begin(); it != slots_.end(); ++it) {
    if (it->watch == watch) return it;
  }
  return slots_.end();
}

void FolderCache::Erase(std::list<Slot>::iterator slot) {
  if (slot->watch >= 0) inotify_rm_watch(events_.get(), slot->watch);
  slots_.erase(slot);
}

void FolderCache::Clear() {
  while (!slots_.empty()) Erase(slots_.begin());
}

// The folder is watched through its descriptor's /proc link, which names the folder itself even
// when it was renamed or its path leads elsewhere now.
int FolderCache::Watch(int directory) {
  if (!events_.valid()) return -1;
  const std::string path = "/proc/self/fd/" + std::to_string(directory);
  return inotify_add_watch(events_.get(), path.c_str(), kEntryEvents);
}

void FolderCache::Drain(std::vector<OwnChange>& own) {
  if (!events_.valid()) return;
  alignas(inotify_event) char buffer[8192];
  for (;;) {
    const ssize_t got = read(events_.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    // A read that did not fill the buffer took every queued event; what comes later is read at
    // the next lookup, before any name is used.
    const bool all =
        static_cast<size_t>(got) < sizeof buffer - sizeof(inotify_event) - NAME_MAX - 1;
    for (ssize_t at = 0; at < got;) {
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      const char* name = buffer + at + sizeof event;
      at += static_cast<ssize_t>(sizeof event + event.len);
      if ((event.mask & IN_Q_OVERFLOW) != 0) {
        Clear();
        continue;
      }
      const auto slot = FindWatch(event.wd);
      if (slot == slots_.end()) continue;
      if ((event.mask & IN_IGNORED) != 0) {
        slot->watch = -1;  // the kernel removed the watch: the folder is gone
        Erase(slot);
        continue;
      }
      const std::string entry(name, event.len == 0 ? 0 : strnlen(name, event.len));
      bool mine = false;
      for (OwnChange& change : own) {
        if (!change.seen && change.host_name == entry && change.stamp.SameFolder(slot->stamp)) {
          change.seen = mine = true;
          break;
        }
      }
      if (!mine) Erase(slot);
    }
    if (all) return;
  }
}

// The stamp is taken before the folder is read, and the watch is in place before both, so that
// a change made while it is read shows as a newer stamp or an event at the next lookup.
SysError FolderCache::Names(int directory, std::shared_ptr<const FolderNames>& names, bool reread,
                            const FolderStamp* known) {
  ApplyPending();
  FolderStamp stamp;
  SysError error;
  if (known != nullptr) {
    stamp = *known;
  } else {
    error = ReadStamp(directory, stamp);
  }
  if (error) return error;
  auto slot = FindSlot(stamp);
  if (slot != slots_.end() && !reread && (slot->stamp == stamp || slot->restamp)) {
    slot->stamp = stamp;
    slot->restamp = false;
    slots_.splice(slots_.begin(), slots_, slot);
    names = slot->names;
    return {};
  }
  int watch = -1;
  if (slot != slots_.end()) {
    watch = std::exchange(slot->watch, -1);
    slots_.erase(slot);
  }
  if (watch < 0) {
    watch = Watch(directory);
    error = ReadStamp(directory, stamp);
  }
  std::string host_names;
  if (!error) error = ReadHostNames(directory, host_names);
  if (error) {
    if (watch >= 0) inotify_rm_watch(events_.get(), watch);
    return error;
  }
  slots_.push_front(
      Slot{stamp, std::make_shared<FolderNames>(std::move(host_names), Book(stamp)), watch});
  if (slots_.size() > capacity_) Erase(std::prev(slots_.end()));
  names = slots_.front().names;
  return {};
}

// Each change is matched to its own event; a folder with any other event, one whose own event
// did not come, or one that is not watched is read again at its next lookup.
// The stamps of the changes were read after them. A folder changed again by this layer since
// has a later change in the list, which leaves its stamp in place.
void FolderCache::ApplyPending() {
  std::vector<OwnChange> own = std::move(pending_);
  pending_.clear();
  Drain(own);
  for (const OwnChange& change : own) {
    const auto slot = FindSlot(change.stamp);
    if (slot == slots_.end()) continue;
    const bool taken =
        slot->watch >= 0 && change.seen &&
        (change.added ? slot->names->Add(change.host_name) : slot->names->Remove(change.host_name));
    if (!taken) {
      Erase(slot);
      continue;
    }
    slot->restamp = !change.stamp_after;
    if (change.stamp_after) slot->stamp = change.stamp;
    slots_.splice(slots_.begin(), slots_, slot);
  }
}

std::shared_ptr<AliasBook> FolderCache::Book(const FolderStamp& stamp) {
  if (books_.size() >= prune_books_at_) PruneBooks();
  std::shared_ptr<AliasBook>& book = books_[{stamp.device, stamp.inode}];
  if (book == nullptr) book = std::make_shared<AliasBook>();
  return book;
}

// A book that never handed out an alias, and that no folder's names hold, is what a new book
// would be: it goes, and the folder gets a new one when it is read again. Books with aliases stay
// for the whole run. Pruning runs when the books have doubled since the last time.
void FolderCache::PruneBooks() {
  std::erase_if(books_, [](const auto& entry) {
    return entry.second.use_count() == 1 && entry.second->Empty();
  });
  prune_books_at_ = std::max(kFirstBookPrune, 2 * books_.size());
}

void FolderCache::Added(int directory, const std::string& host_name, const FolderStamp* folder) {
  Queue(directory, host_name, true, folder);
}

void FolderCache::Queue(int directory, const std::string& host_name, bool added,
                        const FolderStamp* folder) {
  OwnChange change{{}, host_name, added};
  if (folder != nullptr) {
    change.stamp = *folder;
    change.stamp_after = false;
  } else if (ReadStamp(directory, change.stamp)) {
    return Clear();
  }
  pending_.push_back(change);
  // A long run of changes with no lookup between them (K in a big folder) reads its events in
  // batches, so that neither the list nor the kernel's event queue grows with the folder.
  if (pending_.size() >= kPendingBatch) ApplyPending();
}

void FolderCache::Removed(int directory, const std::string& host_name, const FolderStamp* folder) {
  Queue(directory, host_name, false, folder);
}

void FolderCache::Moved(int from_directory, const std::string& from_name, int to_directory,
                        const std::string& to_name) {
  OwnChange from{{}, from_name, false};
  OwnChange to{{}, to_name, true};
  if (ReadStamp(from_directory, from.stamp) || ReadStamp(to_directory, to.stamp)) {
    return Clear();
  }
  pending_.push_back(from);
  pending_.push_back(to);
}

void FolderCache::Drop(int directory) {
  FolderStamp stamp;
  if (!ReadStamp(directory, stamp)) {
    Drop(stamp.device, stamp.inode);
  } else {
    Clear();
  }
}

void FolderCache::Drop(dev_t device, ino_t inode) {
  for (auto it = slots_.begin(); it != slots_.end(); ++it) {
    if (it->stamp.device == device && it->stamp.inode == inode) {
      Erase(it);
      return;
    }
  }
}

}  // namespace torbel::host::dos
