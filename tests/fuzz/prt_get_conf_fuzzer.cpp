// Fuzz target for the prt-get configuration reader: the prtdir values must
// be the trimmed rests of the readable "prtdir " lines, unreadable lines
// skipped wherever they stand, and streaming the same bytes in short pieces
// must give the same values.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "ports/prt_get_conf.h"
#include "util/line_reader.h"

namespace {

std::vector<std::string> expected_prtdirs(std::string_view input) {
  std::vector<std::string> values;
  for (const fuzz::Line& line : fuzz::split_lines(input)) {
    if (!line.readable) continue;
    if (line.text.compare(0, 7, "prtdir ") == 0) values.push_back(fuzz::trim(line.text.substr(7)));
  }
  return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  dovi::LineReader lines(input);
  const std::vector<std::string> prtdirs = dovi::parse_prtdirs(lines);

  for (const std::string& value : prtdirs) {
    FUZZ_CHECK(fuzz::valid_utf8(value));
    FUZZ_CHECK(fuzz::trimmed(value));
    FUZZ_CHECK(value.find('\n') == std::string::npos);
  }
  FUZZ_CHECK(prtdirs == expected_prtdirs(input));

  const std::vector<std::string> streamed = fuzz::read_through_fd(input, [](int fd) {
    dovi::LineReader stream(fd);
    return dovi::parse_prtdirs(stream);
  });
  FUZZ_CHECK(streamed == prtdirs);
  return 0;
}
