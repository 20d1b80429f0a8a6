#include "host/dos/folder_cache.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "host/dos/host_fs.h"

namespace torbel::host::dos {

namespace {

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

int ReadStamp(int directory, FolderStamp& stamp) {
  struct stat st {};
  if (fstat(directory, &st) != 0) return errno;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.modified = st.st_mtim;
  stamp.changed = st.st_ctim;
  stamp.size = st.st_size;
  stamp.links = st.st_nlink;
  return 0;
}

std::list<FolderCache::Slot>::iterator FolderCache::FindSlot(const FolderStamp& stamp) {
  for (auto it = slots_.begin(); it != slots_.end(); ++it) {
    if (it->stamp.SameFolder(stamp)) return it;
  }
  return slots_.end();
}

// The stamp is taken before the folder is read, so that a change made while it is read shows as
// a newer stamp at the next lookup.
int FolderCache::Names(int directory, std::shared_ptr<const FolderNames>& names, bool reread) {
  FolderStamp stamp;
  int error = ReadStamp(directory, stamp);
  if (error != 0) return error;
  auto slot = FindSlot(stamp);
  if (slot != slots_.end() && !reread && slot->stamp == stamp) {
    slots_.splice(slots_.begin(), slots_, slot);
    names = slot->names;
    return 0;
  }
  if (slot != slots_.end()) slots_.erase(slot);
  std::vector<std::string> host_names;
  error = ReadHostNames(directory, host_names);
  if (error != 0) return error;
  slots_.push_front(Slot{stamp, std::make_shared<FolderNames>(host_names)});
  if (slots_.size() > capacity_) slots_.pop_back();
  names = slots_.front().names;
  return 0;
}

template <typename Change>
void FolderCache::Apply(int directory, Change change) {
  FolderStamp stamp;
  if (ReadStamp(directory, stamp) != 0) {
    slots_.clear();
    return;
  }
  const auto slot = FindSlot(stamp);
  if (slot == slots_.end()) return;
  if (!change(*slot->names)) {
    slots_.erase(slot);
    return;
  }
  slot->stamp = stamp;
  slots_.splice(slots_.begin(), slots_, slot);
}

void FolderCache::Added(int directory, const std::string& host_name) {
  Apply(directory, [&host_name](FolderNames& names) { return names.Add(host_name); });
}

void FolderCache::Removed(int directory, const std::string& host_name) {
  Apply(directory, [&host_name](FolderNames& names) { return names.Remove(host_name); });
}

void FolderCache::Drop(int directory) {
  FolderStamp stamp;
  if (ReadStamp(directory, stamp) == 0) {
    Drop(stamp.device, stamp.inode);
  } else {
    slots_.clear();
  }
}

void FolderCache::Drop(dev_t device, ino_t inode) {
  for (auto it = slots_.begin(); it != slots_.end(); ++it) {
    if (it->stamp.device == device && it->stamp.inode == inode) {
      slots_.erase(it);
      return;
    }
  }
}

}  // namespace torbel::host::dos
