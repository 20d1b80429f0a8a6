// The DOS names of the last few folders used, so that a lookup in a big folder does not read the
// whole folder again. A folder is known by its device and inode and trusted while its times, size
// and link count are the ones recorded; the changes this layer makes itself are taken in place.
// File systems with coarse time stamps (older kernels) can give a change by another program in
// the same clock tick as one of ours the same times; such a change shows once the folder changes
// again or leaves the cache, and a cached name that has gone is read again when it is used.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <list>
#include <memory>
#include <string>

#include "host/dos/folder_names.h"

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

// The stamp of the folder open as `directory`. errno, 0 on success.
int ReadStamp(int directory, FolderStamp& stamp);

class FolderCache {
 public:
  explicit FolderCache(size_t capacity = 8) : capacity_(capacity) {}

  // The names of the folder open as `directory`: the cached ones while its stamp is unchanged,
  // otherwise (or with `reread`) read from the folder. errno, 0 on success.
  int Names(int directory, std::shared_ptr<const FolderNames>& names, bool reread = false);
  // After this layer gave the folder open as `directory` a new entry or took one away: the cached
  // names take the change and the folder's new stamp, or are dropped when they cannot.
  void Added(int directory, const std::string& host_name);
  void Removed(int directory, const std::string& host_name);
  // Drops what is cached for the folder (it was removed, or it did not hold what it should).
  void Drop(int directory);
  void Drop(dev_t device, ino_t inode);

 private:
  struct Slot {
    FolderStamp stamp;
    std::shared_ptr<FolderNames> names;
  };
  std::list<Slot>::iterator FindSlot(const FolderStamp& stamp);
  template <typename Change>
  void Apply(int directory, Change change);

  size_t capacity_;
  std::list<Slot> slots_;  // most recently used first
};

}  // namespace torbel::host::dos
