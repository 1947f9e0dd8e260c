// Fuzz target for the package database reader: the entries read from any
// bytes must be the ones a plain per-line reading of the record rules gives,
// whole and well-formed, and the same bytes handed over in small, odd pieces
// (lines, characters and line feeds cut at every kind of place) must give the
// same entries, so that the bulk scan over ignored lines is held to the rules.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "fuzz_support.h"
#include "package_db/package_db.h"

namespace {

// The entries by the record rules, worked out on the whole list of lines: a
// record is a non-empty line (the name) and the line after it (the version);
// further lines up to an empty one are ignored. Only a line with no bytes
// (once its LF and one CR before it are gone) is empty; a line of white
// space is not. The record gives an entry when its name and version are
// valid UTF-8 and within the length limit.
dovi::InstalledPackageList expected_entries(std::string_view input) {
  const std::vector<fuzz::Line> lines = fuzz::split_lines(input);
  const auto empty = [](const fuzz::Line& line) { return line.text.empty(); };
  const auto usable = [](const fuzz::Line& line) {
    return line.readable && line.text.size() <= dovi::kMaxDbLineLength;
  };
  dovi::InstalledPackageList entries;
  std::size_t i = 0;
  for (;;) {
    while (i < lines.size() && empty(lines[i])) ++i;
    if (i == lines.size()) return entries;
    const fuzz::Line& name = lines[i++];
    if (i == lines.size()) return entries;
    const fuzz::Line& version = lines[i++];
    if (usable(name) && usable(version)) entries.push_back({name.text, version.text});
    while (i < lines.size() && !empty(lines[i])) ++i;
  }
}

// The input in pieces of 1 to 97 bytes, sizes drawn from a hash of it.
class PieceSource {
 public:
  explicit PieceSource(std::string_view text) : text_(text), state_(fuzz::fnv1a(text) | 1) {}
  dovi::Result<dovi::DbChunk, dovi::IoError> operator()(char* buffer, std::size_t capacity) {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    const std::size_t piece = 1 + (state_ >> 33) % 97;
    const std::size_t n = std::min({capacity, piece, text_.size()});
    std::memcpy(buffer, text_.data(), n);
    text_.remove_prefix(n);
    return dovi::DbChunk{n, text_.empty()};
  }

 private:
  std::string_view text_;
  std::uint64_t state_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const dovi::InstalledPackageList entries = dovi::parse_installed_packages(input);
  for (const dovi::InstalledPackage& entry : entries) {
    FUZZ_CHECK(entry.version.has_value());
    FUZZ_CHECK(fuzz::valid_utf8(entry.name) && fuzz::valid_utf8(*entry.version));
    FUZZ_CHECK(entry.name.find('\n') == std::string::npos);
    FUZZ_CHECK(entry.version->find('\n') == std::string::npos);
    FUZZ_CHECK(!entry.name.empty());
  }
  FUZZ_CHECK(entries == expected_entries(input));

  auto pieced = dovi::parse_installed_packages(PieceSource(input));
  FUZZ_CHECK(pieced.ok());
  FUZZ_CHECK(pieced.value() == entries);
  return 0;
}
