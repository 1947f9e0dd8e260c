/*
 * Keeps a set of names by linear probing over slots that point into one packed byte array. Lookup
 * and insertion share slot_of, which returns either the name's slot or the empty one where it
 * would go.
 */
#include "ports/listed_names.h"

#include <cstring>

namespace dovi {

// Needs a table that is not empty, and ends because at least half the slots are free.
std::size_t ListedNames::slot_of(std::string_view name, std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  const auto tag = static_cast<std::uint32_t>(hash);
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.position == 0) return i;
    if (slot.tag == tag) {
      const char* stored = names_.data() + slot.position - 1;
      // Read as unsigned, since a length above 127 would be negative in a signed char.
      if (static_cast<unsigned char>(stored[0]) == name.size() &&
          std::memcmp(stored + 1, name.data(), name.size()) == 0) {
        return i;
      }
    }
  }
}

bool ListedNames::contains(std::string_view name, std::uint64_t hash) const {
  if (slots_.empty() || name.size() > kMaxNameLength) return false;
  return slots_[slot_of(name, hash)].position != 0;
}

void ListedNames::reserve(std::size_t count) {
  // Starting at 64 and doubling keeps the power of two the mask needs: 32 names fit in 64 slots,
  // 33 take 128.
  std::size_t size = slots_.empty() ? 64 : slots_.size();
  while ((used_ + count) * 2 > size) size *= 2;
  if (size != slots_.size()) grow(size);
}

// Only slots move; positions stay valid because names_ is untouched.
void ListedNames::grow(std::size_t size) {
  std::vector<Slot> old(size);
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.position == 0) continue;
    std::size_t i = slot.tag & mask;  // the tag holds the hash's low bits, all the mask takes
    while (slots_[i].position != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

void ListedNames::add(std::string_view name, std::uint64_t hash) {
  // Growth comes before the slot is taken, as it would leave the reference dangling.
  if ((used_ + 1) * 2 > slots_.size()) reserve(1);
  Slot& slot = slots_[slot_of(name, hash)];
  if (slot.position != 0) return;
  slot.tag = static_cast<std::uint32_t>(hash);
  slot.position = static_cast<std::uint32_t>(names_.size() + 1);
  names_.push_back(static_cast<char>(name.size()));
  names_.insert(names_.end(), name.begin(), name.end());
  ++used_;
}

}  // namespace dovi
