// Fuzz target for the prt-get configuration reader: the prtdir values must
// be the trimmed rests of the readable "prtdir " lines, unreadable lines and
// values that hold a NUL skipped wherever they stand. With a line limit, longer lines are skipped
// as well.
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
    if (line.text.compare(0, 7, "prtdir ") != 0) continue;
    std::string value = fuzz::trim(line.text.substr(7));
    if (value.find('\0') == std::string::npos) values.push_back(std::move(value));
  }
  return values;
}

// The values when lines of more than `limit` bytes before their LF are
// skipped too.
std::vector<std::string> expected_limited(std::string_view input, std::size_t limit) {
  std::vector<std::string> values;
  for (std::size_t pos = 0; pos < input.size();) {
    const std::size_t lf = input.find('\n', pos);
    std::string text(input.substr(pos, lf == std::string_view::npos ? lf : lf - pos));
    pos = lf == std::string_view::npos ? input.size() : lf + 1;
    if (text.size() > limit) continue;
    if (lf != std::string_view::npos && !text.empty() && text.back() == '\r') text.pop_back();
    if (!fuzz::valid_utf8(text) || text.compare(0, 7, "prtdir ") != 0) continue;
    std::string value = fuzz::trim(text.substr(7));
    if (value.find('\0') == std::string::npos) values.push_back(std::move(value));
  }
  return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::vector<std::string> prtdirs = dovi::parse_prtdirs(input, dovi::LineReader::kNoLimit);

  for (const std::string& value : prtdirs) {
    FUZZ_CHECK(fuzz::valid_utf8(value));
    FUZZ_CHECK(fuzz::trimmed(value));
    FUZZ_CHECK(value.find('\n') == std::string::npos);
    FUZZ_CHECK(value.find('\0') == std::string::npos);
  }
  FUZZ_CHECK(prtdirs == expected_prtdirs(input));

  constexpr std::size_t kLimit = 24;
  FUZZ_CHECK(dovi::parse_prtdirs(input, kLimit) == expected_limited(input, kLimit));
  return 0;
}
