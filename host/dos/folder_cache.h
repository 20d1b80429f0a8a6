// SPDX-License-Identifier: GPL-3.0-or-later
// The DOS names of the last few folders used, so that a lookup in a big folder does not read the
// whole folder again. A folder is known by its device and inode and trusted while its times, size
// and link count are the ones recorded and no other program changed its entries. Other programs'
// changes are told by inotify: its events name every entry made or taken away, and any event
// that is not one of this layer's own changes drops the folder's names. Time stamps alone cannot
// tell them: a change by another program in the same clock tick as one of ours, or between our
// change and the stamp read after it, leaves the same stamp. Where a folder cannot be watched,
// its names are dropped at each change of ours and read again at the next lookup.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/dos/folder_names.h"
#include "host/dos/host_fs.h"

namespace torbel::host::dos {

// What identifies a folder and tells that its entries changed.
struct FolderStamp {
  dev_t device = 0;
  ino_t inode = 0;
  timespec modified{};
  timespec changed{};
  off_t size = 0;
  nlink_t links = 0;
  bool SameFolder(const FolderStamp& other) const;
  bool operator==(const FolderStamp& other) const;
};

// The stamp of the folder open as `directory`. The call that failed, if one did.
SysError ReadStamp(int directory, FolderStamp& stamp);
void StampOf(const struct stat& st, FolderStamp& stamp);

class FolderCache {
 public:
  // Without `watch_folders` (or where the kernel gives no inotify) no folder is watched.
  explicit FolderCache(size_t capacity = 8, bool watch_folders = true);
  ~FolderCache();
  FolderCache(const FolderCache&) = delete;
  FolderCache& operator=(const FolderCache&) = delete;

  // The names of the folder open as `directory`: the cached ones while its stamp is unchanged
  // and no other program changed it, otherwise (or with `reread`) read from the folder. `known`,
  // when given, is the folder's stamp as the caller read it a moment ago. The call that failed,
  // if one did.
  SysError Names(int directory, std::shared_ptr<const FolderNames>& names, bool reread = false,
                 const FolderStamp* known = nullptr);
  // After this layer gave the folder open as `directory` a new entry or took one away: the cached
  // names take the change at the next lookup (or once a batch of such changes is waiting), when
  // its event is read with whatever else came, or are dropped when they cannot or another change
  // came with it.
  // `folder`, when given, is the folder's stamp from before the change, which names it: the
  // stamp after the change is then taken at the next lookup, if no other change came.
  void Added(int directory, const std::string& host_name, const FolderStamp* folder = nullptr);
  void Removed(int directory, const std::string& host_name, const FolderStamp* folder = nullptr);
  // After this layer renamed an entry, within one folder or from one to another.
  void Moved(int from_directory, const std::string& from_name, int to_directory,
             const std::string& to_name);
  // Drops what is cached for the folder (it was removed, or it did not hold what it should).
  void Drop(int directory);
  void Drop(dev_t device, ino_t inode);
  // The folders whose alias books are kept (every folder that holds aliases, and a bounded
  // number of others).
  size_t books() const { return books_.size(); }

 private:
  struct Slot {
    FolderStamp stamp;
    std::shared_ptr<FolderNames> names;
    int watch = -1;        // the inotify watch on the folder; -1 when it is not watched
    bool restamp = false;  // the stamp is from before this layer's last change: take the next
  };
  // One of this layer's own changes: the folder, the entry's host name, whether it was added.
  struct OwnChange {
    FolderStamp stamp;
    std::string host_name;
    bool added = false;
    bool seen = false;        // its event was read
    bool stamp_after = true;  // the stamp was read after the change
  };

  std::list<Slot>::iterator FindSlot(const FolderStamp& stamp);
  std::list<Slot>::iterator FindWatch(int watch);
  void Erase(std::list<Slot>::iterator slot);
  void Clear();
  int Watch(int directory);
  // Reads the queued events; an event that is not in `own` drops its folder's names.
  void Drain(std::vector<OwnChange>& own);
  void Queue(int directory, const std::string& host_name, bool added, const FolderStamp* folder);
  // Reads the events and applies the changes made since the last lookup.
  void ApplyPending();
  // The aliases handed out in the folder, kept for the whole run, also while it is not cached.
  std::shared_ptr<AliasBook> Book(const FolderStamp& stamp);
  void PruneBooks();
  static constexpr size_t kFirstBookPrune = 64;

  size_t capacity_;
  Fd events_;                       // the inotify instance; invalid where the kernel gives none
  std::list<Slot> slots_;           // most recently used first
  std::vector<OwnChange> pending_;  // this layer's changes whose events are still unread
  std::map<std::pair<dev_t, ino_t>, std::shared_ptr<AliasBook>> books_;
  size_t prune_books_at_ = kFirstBookPrune;
};

}  // namespace torbel::host::dos
