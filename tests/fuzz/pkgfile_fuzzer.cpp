// Fuzz target for the Pkgfile reader: a result is version "-" release, taken
// from the last version= and release= lines that are valid UTF-8, each value
// trimmed and free of "="; the bytes of every other line play no part.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "ports/pkgfile.h"

namespace {

// The text after the first "=" up to the second one, trimmed.
std::string value_of(const std::string& line) {
  const std::size_t first = line.find('=');
  const std::size_t second = line.find('=', first + 1);
  return fuzz::trim(
      line.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1));
}

std::optional<std::string> expected_version(std::string_view input) {
  std::optional<std::string> version, release;
  for (const fuzz::Line& line : fuzz::split_lines(input)) {
    if (!line.readable) continue;
    if (line.text.compare(0, 8, "version=") == 0) {
      version = value_of(line.text);
    } else if (line.text.compare(0, 8, "release=") == 0) {
      release = value_of(line.text);
    }
  }
  if (!version || !release) return std::nullopt;
  return *version + "-" + *release;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::optional<std::string> version = dovi::parse_pkgfile_version(input);

  if (version) {
    FUZZ_CHECK(fuzz::valid_utf8(*version));
    FUZZ_CHECK(version->find('-') != std::string::npos);
    FUZZ_CHECK(version->find('=') == std::string::npos);
    FUZZ_CHECK(version->find('\n') == std::string::npos);
    FUZZ_CHECK(fuzz::trimmed(*version));
  }
  FUZZ_CHECK(version == expected_version(input));
  return 0;
}
