#include "ports/pkgfile.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace dovi {
namespace {

TEST(Pkgfile, TakesVersionAndReleaseLiterally) {
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"# Description: x\nname=bash\nversion=5.2.21\nrelease=1\n\nbuild() {\n}\n", "5.2.21-1"},
      {"release=2\nversion=1.0\n", "1.0-2"},
      {"version=  1.0  \nrelease=1", "1.0-1"},
      {"version=1.0=beta\nrelease=1\n", "1.0-1"},
      {"version=\"1.0\"\nrelease=1 # note\n", "\"1.0\"-1 # note"},
      {"version=${_ver}\nrelease=1\n", "${_ver}-1"},
      {"version=1\nversion=2\nrelease=1\n", "2-1"},
      {"version=\nrelease=1\n", "-1"},
      {"version=1.0\r\nrelease=3\r\n", "1.0-3"},
      {"version=1.0\n", std::nullopt},
      {"release=1\n", std::nullopt},
      {"  version=1.0\n  release=1\n", std::nullopt},
      {"Version=1.0\nRELEASE=1\n", std::nullopt},
      {"", std::nullopt},
      {"# caf\xE9\nversion=1.0\nrelease=1\n", std::nullopt},  // one invalid byte anywhere
  };
  for (const Case& c : cases) EXPECT_EQ(parse_pkgfile_version(c.text), c.expected) << c.text;
}

TEST(Pkgfile, MissingFileGivesNothing) {
  EXPECT_EQ(extract_pkgfile_version("/nonexistent/port"), std::nullopt);
  EXPECT_EQ(extract_pkgfile_version("/tmp"), std::nullopt);  // no Pkgfile there
}

}  // namespace
}  // namespace dovi
