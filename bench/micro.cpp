// Microbenchmarks of the hot parts of `dovi print`: database streaming,
// UTF-8 validation, Pkgfile parsing, cache decoding, report building and
// port lookup. Inputs are built here, shaped like the benchmark's CRUX systems.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "cache/cache_json.h"
#include "format/report_table.h"
#include "package_db/package_db.h"
#include "ports/pkgfile.h"
#include "ports/port_lookup.h"
#include "util/text.h"

namespace {

using namespace dovi;

// Joins between lo and hi two-letter syllables, both bounds included, so word(rng, 1, 3) is 2 to 6
// letters long. Each call advances the caller's generator, so adding or moving a call changes all
// the text generated after it.
std::string word(std::mt19937& rng, int lo, int hi) {
  static const char* const kSyllables[] = {"ba", "ce", "di", "fo", "gu", "ha", "je", "ki", "lo",
                                           "mu", "na", "pe", "ri", "so", "tu", "ve", "wi", "xo",
                                           "ya", "ze", "ar", "en", "il", "on", "st", "tr"};
  std::string w;
  const int n = std::uniform_int_distribution<int>(lo, hi)(rng);
  for (int i = 0; i < n; ++i) w += kSyllables[rng() % std::size(kSyllables)];
  return w;
}

// Package names in name order, each unique.
std::vector<std::string> package_names(int count) {
  // The fixed seed makes each call with the same count return the same list, in this run and the
  // next, so timings stay comparable.
  std::mt19937 rng(7);
  std::vector<std::string> names;
  // The index keeps names unique when the random words repeat, as in "ba-3" and "ba-17".
  for (int i = 0; i < count; ++i) names.push_back(word(rng, 1, 3) + "-" + std::to_string(i));
  std::sort(names.begin(), names.end());
  return names;
}

// A database of `count` packages with about 300 paths of about 42 bytes each.
const std::string& database_text(int count) {
  // Each size is built once and kept, since the library may call a benchmark function several
  // times while it settles the iteration count. Map nodes do not move, so references handed out
  // earlier survive later insertions.
  static std::map<int, std::string> texts;
  std::string& text = texts[count];
  if (!text.empty()) return text;
  std::mt19937 rng(11);
  for (const std::string& name : package_names(count)) {
    // A record is the name line, the version line, the paths and a closing blank line. Versions
    // run from 1.0.2-1 to 1.29.2-1.
    text += name + "\n1." + std::to_string(rng() % 30) + ".2-1\n";
    // Gives 100 to 499 paths, which is where the average of about 300 comes from.
    const int paths = 100 + static_cast<int>(rng() % 400);
    for (int i = 0; i < paths; ++i) {
      text += "usr/share/" + name + "/" + word(rng, 2, 4) + "/" + word(rng, 2, 5) + ".xml\n";
    }
    text += "\n";
  }
  return text;
}

void BM_DatabaseFromMemory(benchmark::State& state) {
  // Fetched before the timed loop, so generating the text is not measured.
  const std::string& text = database_text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(parse_installed_packages(text));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
// Arg(1000) is what state.range(0) returns: here the number of packages.
BENCHMARK(BM_DatabaseFromMemory)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_DatabaseFromFile(benchmark::State& state) {
  const std::string& text = database_text(static_cast<int>(state.range(0)));
  char path[] = "/tmp/dovi-micro-db-XXXXXX";
  const int fd = ::mkstemp(path);
  // A short write counts as a failure too, because the benchmark would otherwise time a truncated
  // database.
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    state.SkipWithError("cannot write the database file");
    return;
  }
  ::close(fd);
  for (auto _ : state) {
    auto listed = list_installed_packages(path);
    benchmark::DoNotOptimize(listed);
  }
  ::unlink(path);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_DatabaseFromFile)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_Utf8Ascii(benchmark::State& state) {
  const std::string text(static_cast<std::size_t>(state.range(0)), 'a');
  for (auto _ : state) benchmark::DoNotOptimize(is_valid_utf8(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
// 42 bytes is about one path line of the generated database and 2048 about one kPkgfile; the
// largest size matches the mixed text below.
BENCHMARK(BM_Utf8Ascii)->Arg(42)->Arg(2048)->Arg(256 * 1024);

void BM_Utf8Mixed(benchmark::State& state) {
  // Each 38-byte line holds one two-byte, one three-byte and one four-byte sequence among ASCII.
  // Only whole lines are appended, so no sequence is cut at the end: 6899 lines make 262162 bytes,
  // just over 256 KiB.
  std::string text;
  while (text.size() < 256 * 1024)
    text += "usr/share/locale/fr/caf\xC3\xA9-\xE2\x82\xAC-\xF0\x9F\x98\x80.mo\n";
  for (auto _ : state) benchmark::DoNotOptimize(is_valid_utf8(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Utf8Mixed);

// Initialised before main runs, so it is ready for both the parse benchmark and the files that
// ports_tree writes.
const std::string kPkgfile = [] {
  std::string text =
      "# Description: Library for fast portable image decoding\n"
      "# URL:         https://github.com/example/example/\n"
      "# Maintainer:  CRUX System Team, core-ports at crux dot nu\n"
      "# Depends on:  zlib libpng\n\n"
      "name=example\nversion=1.2.3\nrelease=1\n"
      "source=(https://github.com/example/example/archive/$name-$version.tar.gz\n\t$name.rc)\n\n"
      "build() {\n\tcd $name-$version\n\n";
  // Pads the build function with whole lines up to at least 2000 bytes; the version and release
  // lines stay near the top.
  while (text.size() < 2000)
    text += "\t./configure --prefix=/usr --sysconfdir=/etc --disable-static\n";
  return text + "\tmake\n\tmake DESTDIR=$PKG install\n}\n";
}();

void BM_PkgfileParse(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(parse_pkgfile_version(kPkgfile));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kPkgfile.size()));
}
BENCHMARK(BM_PkgfileParse);

CacheData cache_record(int count) {
  CacheData record;
  std::mt19937 rng(3);
  for (const std::string& name : package_names(count)) {
    record.data.push_back({name, "1." + std::to_string(rng() % 30) + ".2-1"});
  }
  // The timestamp lies 100 seconds after db_mod_time, the order is_cache_valid_at requires of a
  // usable record.
  record.timestamp = 1'700'000'100;
  record.db_mod_time = 1'700'000'000;
  return record;
}

void BM_CacheDecode(benchmark::State& state) {
  const auto encoded = encode_cache_data(cache_record(static_cast<int>(state.range(0))));
  // std::get throws if the encoding failed, so an error is never timed as if it were a record. The
  // reference points into encoded, which must outlive the loop.
  const std::string& text = std::get<std::string>(encoded);
  for (auto _ : state) benchmark::DoNotOptimize(decode_cache_data(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_CacheDecode)->Arg(1000)->Arg(4000)->Unit(benchmark::kMicrosecond);

void BM_CacheEncode(benchmark::State& state) {
  const CacheData record = cache_record(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(encode_cache_data(record));
}
BENCHMARK(BM_CacheEncode)->Arg(1000)->Arg(4000)->Unit(benchmark::kMicrosecond);

void BM_ReportLines(benchmark::State& state) {
  const CacheData record = cache_record(1000);
  // One package in six differs, as on the generated systems.
  std::vector<std::string> available;
  // No generated version can equal "9.9-1", so indices 0, 6, ... 996 differ: 167 of the 1000
  // packages.
  for (std::size_t i = 0; i < record.data.size(); ++i) {
    available.push_back(i % 6 == 0 ? "9.9-1" : *record.data[i].version);
  }
  for (auto _ : state) {
    // The callback ignores the name and answers by position, so next must restart with each
    // iteration. This relies on report_rows asking once per package, in list order; extra calls
    // would run past the end of available.
    std::size_t next = 0;
    const Report report{report_rows(record.data,
                                    [&](std::string_view) -> std::optional<std::string> {
                                      return available[next++];
                                    }),
                        std::nullopt, std::nullopt};
    benchmark::DoNotOptimize(report_lines(report));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(record.data.size()));
}
BENCHMARK(BM_ReportLines)->Unit(benchmark::kMicrosecond);

void BM_FormatReportLine(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(format_report_line("xorg-xf86-video-amdgpu", "23.0.0-1", "23.0.1-1"));
  }
}
BENCHMARK(BM_FormatReportLine);

// A ports tree of four collections on the local file system (no overlay), and
// lookups of every name in order, as the report does.
struct Tree {
  // Empty until ports_tree has made the directory; both the destructor and ports_tree test it for
  // that reason.
  std::string root;
  std::vector<std::string> prtdirs;
  std::vector<std::string> names;  // looked up in this order
  ~Tree() {
    if (!root.empty()) std::filesystem::remove_all(root);
  }
};

const Tree& ports_tree() {
  namespace fs = std::filesystem;
  static Tree t;  // built once; removed at exit
  if (!t.root.empty()) return t;
  char name[] = "/tmp/dovi-micro-ports-XXXXXX";
  t.root = ::mkdtemp(name);
  // Collections hold names from all over the alphabet, as real ones do;
  // the report looks names up in name order.
  auto all = package_names(3200);
  std::shuffle(all.begin(), all.end(), std::mt19937(5));
  const int sizes[] = {150, 1200, 300, 1500};
  // Runs on across the collections, so each name lands in at most one. The sizes add up to 3150 of
  // the 3200 names.
  std::size_t at = 0;
  for (int c = 0; c < 4; ++c) {
    const std::string dir = t.root + "/c" + std::to_string(c);
    t.prtdirs.push_back(dir);
    for (int i = 0; i < sizes[c]; ++i, ++at) {
      fs::create_directories(dir + "/" + all[at]);
      std::ofstream(dir + "/" + all[at] + "/Pkgfile") << kPkgfile;
      // Picks 1050 of the 3150 ports; the 50 names left over bring the lookups to 1100.
      if (at % 3 == 0) t.names.push_back(all[at]);  // a third of the ports are installed
    }
  }
  for (; at < all.size(); ++at) t.names.push_back(all[at]);  // in no collection
  // Undoes the shuffle for the lookups alone; the collections keep their mixed names.
  std::sort(t.names.begin(), t.names.end());
  return t;
}

// Every name by paths alone: an open (or a status call) per prtdir reached.
void BM_LookupByPath(benchmark::State& state) {
  const Tree& tree = ports_tree();
  // One object serves all iterations, so constructing it is not timed.
  PortLookup repositories(tree.prtdirs, PortLookup::Route::kPaths);
  for (auto _ : state) {
    for (const std::string& name : tree.names) {
      benchmark::DoNotOptimize(repositories.find_ports(name));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(tree.names.size()));
}
BENCHMARK(BM_LookupByPath)->Unit(benchmark::kMillisecond);

// The same through the prtdirs' descriptors and listings, as a run does: a
// fresh repository each time, so the listings are taken anew.
void BM_LookupRepositories(benchmark::State& state) {
  const Tree& tree = ports_tree();
  for (auto _ : state) {
    // Built inside the loop, so its construction and destruction count towards the time.
    PortLookup repositories(tree.prtdirs);
    for (const std::string& name : tree.names) {
      benchmark::DoNotOptimize(repositories.find_ports(name));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(tree.names.size()));
}
BENCHMARK(BM_LookupRepositories)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which runs the benchmarks registered above and accepts the library's flags, such
// as --benchmark_filter.
BENCHMARK_MAIN();
