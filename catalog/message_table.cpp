// SPDX-License-Identifier: GPL-3.0-or-later
#include "catalog/message_table.h"

#include <new>

namespace torbel::catalog {

// Keeps the numbered texts in a singly linked list searched from the front, while used_ counts the
// bytes of each text plus its terminator against capacity_.
int16_t MessageTable::AddMessage(uint16_t number, std::string_view text) {
  if (LookupMessage(number) != nullptr) return kDuplicate;
  size_t need = text.size() + 1;
  // Comparing need with capacity_ first keeps the subtraction from wrapping, as used_ + need
  // could.
  if (need > capacity_ || used_ > capacity_ - need) return kOutOfMemory;
  try {
    entries_.push_front(Entry{number, std::string(text)});
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  used_ += need;
  return kAdded;
}

const std::string* MessageTable::LookupMessage(uint16_t number) const {
  for (const Entry& entry : entries_) {
    if (entry.number == number) return &entry.text;
  }
  return nullptr;
}

void MessageTable::FreeMessages() {
  entries_.clear();
  used_ = 0;
}

}  // namespace torbel::catalog
