// Fuzz target for the package database reader: the entries read from any
// text must be the ones the record rules give, whole and well-formed, and
// reading the same bytes streamed from a descriptor in short pieces must give
// the same entries.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "ports/package_db.h"
#include "util/line_reader.h"

namespace {

// The entries by the record rules, worked out on the whole list of lines: a
// record is a non-blank line (the name) and the line after it (the version);
// further lines up to a blank one are skipped. An unreadable line where a
// name is expected or among the further lines ends the scan; an unreadable
// version drops its name.
dovi::InstalledPackageList expected_entries(std::string_view input) {
  const std::vector<fuzz::Line> lines = fuzz::split_lines(input);
  dovi::InstalledPackageList entries;
  std::size_t i = 0;
  for (;;) {
    while (i < lines.size() && lines[i].readable && fuzz::blank(lines[i].text)) ++i;
    if (i == lines.size() || !lines[i].readable) return entries;
    const std::string& name = lines[i++].text;
    if (i == lines.size()) return entries;
    if (!lines[i].readable) {
      ++i;
      continue;
    }
    entries.push_back({name, lines[i++].text});
    while (i < lines.size() && lines[i].readable && !fuzz::blank(lines[i].text)) ++i;
    if (i == lines.size() || !lines[i].readable) return entries;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  dovi::LineReader lines(input);
  const dovi::InstalledPackageList entries = dovi::parse_installed_packages(lines);

  for (const dovi::InstalledPackage& entry : entries) {
    FUZZ_CHECK(entry.version.has_value());
    FUZZ_CHECK(fuzz::valid_utf8(entry.name) && fuzz::valid_utf8(*entry.version));
    FUZZ_CHECK(entry.name.find('\n') == std::string::npos);
    FUZZ_CHECK(entry.version->find('\n') == std::string::npos);
    FUZZ_CHECK(!fuzz::blank(entry.name));
  }
  FUZZ_CHECK(entries == expected_entries(input));

  const dovi::InstalledPackageList streamed = fuzz::read_through_fd(input, [](int fd) {
    dovi::LineReader stream(fd);
    return dovi::parse_installed_packages(stream);
  });
  FUZZ_CHECK(streamed == entries);
  return 0;
}
