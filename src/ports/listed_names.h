// The names of one prtdir's listing in one flat table: the names packed
// back to back, found through an open-addressing table of 8-byte slots, so
// that a lookup in a listed prtdir costs one hash probe and no system call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace dovi {

class ListedNames {
 public:
  /// The longest name a listing holds: NAME_MAX on Linux.
  static constexpr std::size_t kMaxNameLength = 255;

  /// FNV-1a over the bytes of `name`: computed once per name looked up,
  /// for every table it is looked up in.
  static std::uint64_t hash(std::string_view name) {
    std::uint64_t h = 14695981039346656037ull;
    for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return h;
  }

  /// Makes room for `count` more names without growing on the way.
  void reserve(std::size_t count);

  /// Adds `name` (at most kMaxNameLength bytes), whose hash() is `hash`;
  /// a name already held is kept once.
  void add(std::string_view name, std::uint64_t hash);

  /// Whether `name`, whose hash() is `hash`, was added.
  bool contains(std::string_view name, std::uint64_t hash) const;

  std::size_t size() const { return used_; }

 private:
  struct Slot {
    std::uint32_t tag = 0;       // the low bits of the name's hash
    std::uint32_t position = 0;  // 1 + where the name's length byte lies in names_; 0: empty
  };
  std::size_t slot_of(std::string_view name, std::uint64_t hash) const;
  void grow(std::size_t size);

  std::vector<char> names_;  // each name as a length byte and its bytes
  std::vector<Slot> slots_;  // a power of two in size, at most half full
  std::size_t used_ = 0;
};

}  // namespace dovi
