// The cache file: when it is written, when it is used instead of the
// package database, and where it lies.
#include <functional>

#include "crux_fixture.h"

namespace e2e {
namespace {

const Packages& kInstalled = kBashAndCurl;
// bash is up to date and curl has no port, so a report from the database
// lists curl alone; a report from the cached list below lists bash alone.
const std::string& kFromDb = kBashAndCurlReport;
const std::string kCachedData = R"([["bash","0.1-1"]])";
const std::string kFromCache = kHeader + row("bash", "0.1-1", "5.2.21-1");

const std::string M = std::to_string(kDbTime);
const std::string kLater = std::to_string(kDbTime + 10);

class E2eCache : public BashAndCurlTest {
 protected:
  // Runs `print -l` and checks that it succeeded quietly; `before`/`after`
  // are the clock seconds around the run.
  std::string print_long() {
    before = now();
    const RunResult r = run({"print", "-l"});
    after = now();
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.err, "");
    return r.out;
  }
  std::int64_t before = 0, after = 0;
};

TEST_F(E2eCache, MissingCacheIsWrittenFromTheDatabase) {
  ASSERT_FALSE(exists(sb.cache_file()));
  EXPECT_EQ(print_long(), kFromDb);
  expect_written_cache(read_file(sb.cache_file()), data_json(kInstalled), kDbTime, before, after);
}

// The second run finds a valid record: it reports the cached list although
// the database now holds other packages (at the same modification time), and
// leaves the file as it was.
TEST_F(E2eCache, ValidCacheIsUsedWithoutReadingTheDatabase) {
  EXPECT_EQ(print_long(), kFromDb);
  const auto written = read_file(sb.cache_file());
  ASSERT_TRUE(written);
  database(sb, {{"zsh", "5.9-1"}});
  EXPECT_EQ(print_long(), kFromDb);
  EXPECT_EQ(read_file(sb.cache_file()), written);
}

// A record whose timestamp is not later than its db_mod_time may predate a
// second change of the database within the same second: it is rebuilt once,
// silently, and the rewritten record is used afterwards.
TEST_F(E2eCache, SameSecondRecordIsRebuiltOnceThenUsed) {
  write_file(sb.cache_file(),
             R"({"data":[["bash","0.1-1"]],"timestamp":)" + M + R"(,"db_mod_time":)" + M + "}");
  EXPECT_EQ(print_long(), kFromDb);
  const auto rewritten = read_file(sb.cache_file());
  expect_written_cache(rewritten, data_json(kInstalled), kDbTime, before, after);
  database(sb, {{"zsh", "5.9-1"}});  // same modification time
  EXPECT_EQ(print_long(), kFromDb);
  EXPECT_EQ(read_file(sb.cache_file()), rewritten);
}

struct RecordCase {
  RecordCase(std::string n, std::string f, bool u, std::string o = kFromCache)
      : name(std::move(n)), file(std::move(f)), used(u), out(std::move(o)) {}
  std::string name;
  std::string file;  // cache file content
  bool used;         // true: the record is used; false: rebuilt from the db
  std::string out;   // report when used
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class E2eCacheRecord : public E2eCache, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(E2eCacheRecord, IsUsedOrRebuilt) {
  write_file(sb.cache_file(), GetParam().file, {.mtime = kDbTime + 10});
  const std::string out = print_long();
  if (GetParam().used) {
    EXPECT_EQ(out, GetParam().out);
    EXPECT_EQ(read_file(sb.cache_file()), GetParam().file);
  } else {
    EXPECT_EQ(out, kFromDb);
    expect_written_cache(read_file(sb.cache_file()), data_json(kInstalled), kDbTime, before, after);
  }
}

std::string record(const std::string& data, const std::string& ts, const std::string& dbm) {
  return R"({"data":)" + data + R"(,"timestamp":)" + ts + R"(,"db_mod_time":)" + dbm + "}";
}

INSTANTIATE_TEST_SUITE_P(
    Validity, E2eCacheRecord,
    ::testing::Values(RecordCase{"Valid", record(kCachedData, kLater, M), true},
                      RecordCase{"DatabaseOlderThanRecorded",
                                 record(kCachedData, std::to_string(kDbTime + 200),
                                        std::to_string(kDbTime + 100)),
                                 false},
                      RecordCase{"TimestampEqualsDbModTime", record(kCachedData, M, M), false},
                      RecordCase{"TimestampBelowDbModTime",
                                 record(kCachedData, kLater, std::to_string(kDbTime + 100)), false},
                      RecordCase{"TimestampNull", record(kCachedData, "null", M), false},
                      RecordCase{"TimestampAbsent",
                                 R"({"data":[["bash","0.1-1"]],"db_mod_time":)" + M + "}", false},
                      RecordCase{"DbModTimeOneSecondBelow",
                                 record(kCachedData, kLater, std::to_string(kDbTime - 1)), false},
                      RecordCase{"DbModTimeNull", record(kCachedData, kLater, "null"), false},
                      RecordCase{"DbModTimeAbsent",
                                 R"({"data":[["bash","0.1-1"]],"timestamp":)" + kLater + "}",
                                 false}),
    [](const auto& param_info) { return param_info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Shapes, E2eCacheRecord,
    ::testing::Values(
        RecordCase{"EntryWithOneElement", record(R"([["bash"]])", kLater, M), false},
        RecordCase{"EntryWithThreeElements", record(R"([["bash","0.1-1","x"]])", kLater, M), false},
        RecordCase{"DataTwice",
                   R"({"data":[["bash","0.1-1"]],"data":[],"timestamp":)" + kLater +
                       R"(,"db_mod_time":)" + M + "}",
                   false},
        RecordCase{"DataAbsent", R"({"timestamp":)" + kLater + R"(,"db_mod_time":)" + M + "}",
                   false},
        RecordCase{"FractionInDbModTime", record(kCachedData, kLater, M + ".0"), false},
        RecordCase{"ExponentInDbModTime", record(kCachedData, kLater, "17e8"), false},
        RecordCase{"NegativeTimestamp", record(kCachedData, "-1", M), false},
        RecordCase{"TrailingGarbage", record(kCachedData, kLater, M) + "x", false},
        RecordCase{"TopLevelString", R"("data")", false}, RecordCase{"Empty", "", false},
        RecordCase{"ArrayOfTwo", "[" + kCachedData + "," + kLater + "]", false},
        RecordCase{"PrettyPrintedWithExtraKeys",
                   "{\n  \"version\": {\"a\": [1, 2.5, null]},\n  \"data\": [\n    [\"bash\", "
                   "\"0.1-1\"]\n  ],\n  \"version\": true,\n  \"timestamp\": " +
                       kLater + ",\n  \"db_mod_time\": " + M + "\n}\n",
                   true},
        RecordCase{"EscapedKeys",
                   R"({"d\u0061ta":[["b\u0061sh","0.1-1"]],"timestamp":)" + kLater +
                       R"(,"db_mod_time":)" + M + "}",
                   true},
        RecordCase{"ArrayOfThree", "[" + kCachedData + "," + kLater + "," + M + "]", true},
        RecordCase{"NullVersionShowsUnknown", record(R"([["bash",null]])", kLater, M), true,
                   kHeader + row("bash", "unknown", "5.2.21-1")},
        RecordCase{"EmptyData", record("[]", kLater, M), true, kHeader}),
    [](const auto& param_info) { return param_info.param.name; });

// Names needing escapes are written escaped and read back unchanged.
TEST_F(E2eCache, EscapedNameRoundTrips) {
  const std::string name = "a\"b\\c\td\xC3\xBC/\x7F\x01";
  database(sb, {{name, "1.0-1"}});
  const std::string expected = kHeader + row(name, "1.0-1", "N/A");
  EXPECT_EQ(print_long(), expected);
  expect_written_cache(read_file(sb.cache_file()),
                       "[[\"a\\\"b\\\\c\\td\xC3\xBC/\x7F\\u0001\",\"1.0-1\"]]", kDbTime, before,
                       after);
  const auto written = read_file(sb.cache_file());
  database(sb, {{"other", "1.0-1"}});  // proves the second run reads the cache
  EXPECT_EQ(print_long(), expected);
  EXPECT_EQ(read_file(sb.cache_file()), written);
}

// Where the cache file goes for a given HOME and XDG_CACHE_HOME.  Paths are
// below the scratch tree; "~" stands for it in the case table.
struct LocationCase {
  LocationCase(std::string n, std::map<std::string, std::string> e, std::string c)
      : name(std::move(n)), env(std::move(e)), cache(std::move(c)) {}
  std::string name;
  std::map<std::string, std::string> env;
  std::string cache;         // expected cache file
  std::string cwd = "work";  // working directory below the scratch tree
};

void PrintTo(const LocationCase& c, std::ostream* os) { *os << c.name; }

class E2eCacheLocation : public E2eCache, public ::testing::WithParamInterface<LocationCase> {};

TEST_P(E2eCacheLocation, CacheFileLiesWhereExpected) {
  auto expand = [this](std::string s) {
    if (s.rfind("~", 0) == 0) s = sb.root() + s.substr(1);
    return s;
  };
  RunOptions opts;
  opts.args = {"print"};
  for (const auto& [k, v] : GetParam().env) opts.env[k] = expand(v);
  opts.cwd = sb.mkdir(sb.path(GetParam().cwd));
  const std::int64_t t0 = now();
  const RunResult r = run(opts);
  const std::int64_t t1 = now();
  EXPECT_TRUE(r.exited_with(0)) << r.describe();
  EXPECT_EQ(r.out, "1\n");
  EXPECT_EQ(r.err, "");
  expect_written_cache(read_file(expand(GetParam().cache)), data_json(kInstalled), kDbTime, t0, t1);
  EXPECT_FALSE(exists(sb.cache_file()) && GetParam().cache != "~/cache/dovi.json");
  const auto xdg = GetParam().env.find("XDG_CACHE_HOME");
  if (xdg != GetParam().env.end() && !xdg->second.empty() && xdg->second[0] != '~') {
    EXPECT_FALSE(exists(opts.cwd + "/" + xdg->second)) << "relative XDG_CACHE_HOME was used";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, E2eCacheLocation,
    ::testing::Values(
        LocationCase{"XdgCacheHome",
                     {{"HOME", "~/home"}, {"XDG_CACHE_HOME", "~/cache"}},
                     "~/cache/dovi.json"},
        LocationCase{"MissingDirectoriesAreCreated",
                     {{"HOME", "~/home"}, {"XDG_CACHE_HOME", "~/new/deeper/cache"}},
                     "~/new/deeper/cache/dovi.json"},
        LocationCase{"XdgCacheHomeWithTrailingSlash",
                     {{"HOME", "~/home"}, {"XDG_CACHE_HOME", "~/cache/"}},
                     "~/cache/dovi.json"},
        LocationCase{"RelativeXdgCacheHomeIsIgnored",
                     {{"HOME", "~/home"}, {"XDG_CACHE_HOME", "cache"}},
                     "~/home/.cache/dovi.json"},
        LocationCase{"EmptyXdgCacheHomeIsIgnored",
                     {{"HOME", "~/home"}, {"XDG_CACHE_HOME", ""}},
                     "~/home/.cache/dovi.json"},
        LocationCase{"NoXdgCacheHome", {{"HOME", "~/home"}}, "~/home/.cache/dovi.json"},
        LocationCase{
            "EmptyHomeMeansTheWorkingDirectory", {{"HOME", ""}}, "~/work/.cache/dovi.json"}),
    [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace e2e
