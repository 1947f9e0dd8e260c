// Finding a port through the prtdir lines and reading its Pkgfile.  Each
// case installs foo 1.0-1 (and sometimes more) and checks the long form.
// Pkgfiles of version 9.9-9 lie where a wrong lookup would read them.
#include <cstdio>
#include <functional>

#include "crux_fixture.h"

namespace e2e {
namespace {

// Builds small port trees in a sandbox, runs the long form and compares the whole table, so both a
// wrong version and an extra or lost row fail. The first suite varies the prtdir lines, the port
// directories and the Pkgfiles; its body installs foo before the setup runs, so a setup may
// replace the database. The second suite keeps the layout simple and varies the number of prtdirs
// against the descriptor limit, running twice so that the list comes once from the database and
// once from the cache. Both write the configuration through conf(), where the order of the
// directories is the order of the search.
struct LookupCase {
  LookupCase(std::string n, std::function<void(Sandbox&)> s, std::string o, std::string c = {})
      : name(std::move(n)), setup(std::move(s)), out(std::move(o)), cwd(std::move(c)) {}
  std::string name;
  std::function<void(Sandbox&)> setup;
  std::string out;  // after the header line
  std::string cwd;  // working directory below the scratch tree; empty: "/"
};

// Kept beside LookupCase so that GoogleTest finds it by argument type and names the case in a
// failure.
void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

class E2eLookup : public SandboxTest, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(E2eLookup, ReportsTheAvailableVersion) {
  // Comes before the setup, because ShortPrtdirValues and MissingConfigurationGivesNAForAll write
  // a database of their own over it. No configuration is written here: each setup that needs one
  // makes it.
  database(sb, {{"foo", "1.0-1"}});
  GetParam().setup(sb);
  RunOptions opts;
  opts.args = {"print", "-l"};
  opts.env = sb.env();
  // Follows the setup, which may already have put files below this directory, as the relative
  // prtdir case does.
  if (!GetParam().cwd.empty()) opts.cwd = sb.mkdir(sb.path(GetParam().cwd));
  const RunResult r = run(opts);
  EXPECT_TRUE(r.exited_with(0)) << r.describe();
  EXPECT_EQ(r.out, kHeader + GetParam().out);
  EXPECT_EQ(r.err, "");
}

void conf(Sandbox& sb, const std::vector<std::string>& dirs) {
  sb.file("/etc/prt-get.conf", conf_text(dirs));
}

INSTANTIATE_TEST_SUITE_P(
    Ports, E2eLookup,
    ::testing::Values(LookupCase{"FirstPrtdirHoldingThePortWins",
                                 [](Sandbox& sb) {
                                   conf(sb, {"/usr/ports/core", "/usr/ports/opt"});
                                   // The port in the later prtdir is newer, so the expected 2.0-1
                                   // shows that position decides and not the version.
                                   port(sb, "/usr/ports/core", "foo", "2.0", "1");
                                   port(sb, "/usr/ports/opt", "foo", "3.0", "1");
                                 },
                                 row("foo", "1.0-1", "2.0-1")},
                      LookupCase{"PortOnlyInTheSecondPrtdir",
                                 [](Sandbox& sb) {
                                   conf(sb, {"/usr/ports/core", "/usr/ports/opt"});
                                   // The first collection exists but holds another port, so the
                                   // search has to go on past it.
                                   port(sb, "/usr/ports/core", "bar", "2.0", "1");
                                   port(sb, "/usr/ports/opt", "foo", "3.0", "1");
                                 },
                                 row("foo", "1.0-1", "3.0-1")},
                      LookupCase{"PrtdirOutsideUsrPortsIsReadWhereFound",
                                 [](Sandbox& sb) {
                                   conf(sb, {"/usr/ports/core", "/usr/local/ports/mine"});
                                   port(sb, "/usr/local/ports/mine", "foo", "4.0", "1");
                                   // "/usr/local" is 10 characters long, just as "/usr/ports" is.
                                   // A lookup that cut 10 characters and put the rest,
                                   // "/ports/mine", below /usr/ports would land here and report
                                   // 9.9-9.
                                   port(sb, "/usr/ports/ports/mine", "foo", "9.9", "9");
                                 },
                                 row("foo", "1.0-1", "4.0-1")},
                      LookupCase{"PrtdirOutsideUsr",
                                 [](Sandbox& sb) {
                                   conf(sb, {"/opt/ports/extra"});
                                   port(sb, "/opt/ports/extra", "foo", "5.0", "1");
                                   // The same trap for another root: "/opt/ports" is also 10
                                   // characters, and the remaining "/extra" below /usr/ports leads
                                   // to this Pkgfile.
                                   port(sb, "/usr/ports/extra", "foo", "9.9", "9");
                                 },
                                 row("foo", "1.0-1", "5.0-1")},
                      LookupCase{"ShortPrtdirValues",
                                 [](Sandbox& sb) {
                                   database(sb, {{"foo", "1.0-1"}, {"bar", "1.0-1"}});
                                   // One value has 6 characters, fewer than "/usr/ports", and the
                                   // other is exactly that path with nothing after it. Code that
                                   // skips a fixed prefix would run past the end of the first and
                                   // be left with an empty rest for the second.
                                   conf(sb, {"/opt/p", "/usr/ports"});
                                   port(sb, "/opt/p", "foo", "6.0", "1");
                                   port(sb, "/usr/ports", "bar", "6.1", "1");
                                 },
                                 row("foo", "1.0-1", "6.0-1") + row("bar", "1.0-1", "6.1-1")},
                      LookupCase{"RelativePrtdirIsLookedUpFromTheRoot",
                                 [](Sandbox& sb) {
                                   // The value has no leading slash. The case runs in "cwd", where
                                   // the same relative path leads to a 9.9-9 Pkgfile, so resolving
                                   // it against the working directory would show in the table.
                                   sb.file("/etc/prt-get.conf", "prtdir usr/ports/core\n");
                                   port(sb, "/usr/ports/core", "foo", "2.0", "1");
                                   // The same relative path below the working directory.
                                   write_file(sb.path("cwd/usr/ports/core/foo/Pkgfile"),
                                              pkgfile_text("9.9", "9"));
                                 },
                                 row("foo", "1.0-1", "2.0-1"), "cwd"},
                      LookupCase{"PlainFileAsNameHoldsNoPort",
                                 [](Sandbox& sb) {
                                   conf(sb, {"/usr/ports/core", "/usr/ports/opt"});
                                   // Opening foo/Pkgfile below a plain file fails, and that has to
                                   // count as "not here" and not end the search.
                                   sb.file("/usr/ports/core/foo", "not a directory");
                                   port(sb, "/usr/ports/opt", "foo", "3.0", "1");
                                 },
                                 row("foo", "1.0-1", "3.0-1")},
                      LookupCase{"PortDirectoryWithoutPkgfileHoldsNoPort",
                                 [](Sandbox& sb) {
                                   // Left behind when the port moved to another collection.
                                   conf(sb, {"/usr/ports/core", "/usr/ports/opt"});
                                   // The directory of the port exists and is not empty, so testing
                                   // for the directory alone would stop here and give N/A.
                                   sb.file("/usr/ports/core/foo/README", "moved to opt\n");
                                   sb.file("/usr/ports/core/foo/foo-1.0.tar.gz", "sources");
                                   port(sb, "/usr/ports/opt", "foo", "3.0", "1");
                                 },
                                 row("foo", "1.0-1", "3.0-1")},
                      LookupCase{"DanglingPkgfileLinkHoldsNoPort",
                                 [](Sandbox& sb) {
                                   conf(sb, {"/usr/ports/core", "/usr/ports/opt"});
                                   // The link itself exists but its target does not. A check that
                                   // does not follow links would take it for a Pkgfile and never
                                   // reach opt.
                                   sb.symlink("/usr/ports/core/foo/Pkgfile",
                                              "/usr/src/nowhere/Pkgfile");
                                   port(sb, "/usr/ports/opt", "foo", "3.0", "1");
                                 },
                                 row("foo", "1.0-1", "3.0-1")},
                      LookupCase{"FirstExistingPkgfileDecidesEvenWhenItHasNoVersion",
                                 [](Sandbox& sb) {
                                   conf(sb, {"/usr/ports/core", "/usr/ports/opt"});
                                   // A directory bears the name Pkgfile: it exists, so the search
                                   // ends here although no version can be read from it. That gives
                                   // N/A and not the 3.0-1 of the next prtdir.
                                   sb.dir("/usr/ports/core/foo/Pkgfile");
                                   port(sb, "/usr/ports/opt", "foo", "3.0", "1");
                                 },
                                 row("foo", "1.0-1", "N/A")},
                      LookupCase{"SymlinkToADirectoryCountsAsFound",
                                 [](Sandbox& sb) {
                                   conf(sb, {"/usr/ports/core", "/usr/ports/opt"});
                                   port(sb, "/usr/src/work", "foo", "7.0", "1");
                                   // The link leads to a real port directory, so 7.0-1 is
                                   // expected; skipping links would give 3.0-1 from opt.
                                   sb.symlink("/usr/ports/core/foo", "/usr/src/work/foo");
                                   port(sb, "/usr/ports/opt", "foo", "3.0", "1");
                                 },
                                 row("foo", "1.0-1", "7.0-1")},
                      LookupCase{"DanglingSymlinkIsNotFound",
                                 [](Sandbox& sb) {
                                   conf(sb, {"/usr/ports/core", "/usr/ports/opt"});
                                   sb.symlink("/usr/ports/core/foo", "/usr/src/nowhere/foo");
                                   port(sb, "/usr/ports/opt", "foo", "3.0", "1");
                                 },
                                 row("foo", "1.0-1", "3.0-1")},
                      LookupCase{"MissingConfigurationGivesNAForAll",
                                 [](Sandbox& sb) {
                                   database(sb, {{"foo", "1.0-1"}, {"bar", "2.0-1"}});
                                   // Both ports match the installed versions. Had some built-in
                                   // prtdir been searched, the two rows would be gone; N/A shows
                                   // that nothing was looked up.
                                   port(sb, "/usr/ports/core", "foo", "1.0", "1");
                                   port(sb, "/usr/ports/core", "bar", "2.0", "1");
                                 },
                                 row("foo", "1.0-1", "N/A") + row("bar", "2.0-1", "N/A")},
                      LookupCase{"OnlyExactPrtdirLinesCount",
                                 [](Sandbox& sb) {
                                   // Of these five lines the last one counts: lower case, at the
                                   // start of the line, with a space after the keyword. Blanks
                                   // around its value are dropped. If one of the others were
                                   // accepted, core would come first and give 2.0-1.
                                   sb.file("/etc/prt-get.conf",
                                           "# prtdir /usr/ports/core\n"
                                           " prtdir /usr/ports/core\n"
                                           "PRTDIR /usr/ports/core\n"
                                           "prtdir\t/usr/ports/core\n"
                                           "prtdir     /usr/ports/opt  \t \n");
                                   port(sb, "/usr/ports/core", "foo", "2.0", "1");
                                   port(sb, "/usr/ports/opt", "foo", "3.0", "1");
                                 },
                                 row("foo", "1.0-1", "3.0-1")},
                      LookupCase{"PkgfileWithoutReleaseLine",
                                 [](Sandbox& sb) {
                                   conf(sb, {"/usr/ports/core"});
                                   // A version without a release gives N/A, not a half-built
                                   // "1.0-".
                                   sb.file("/usr/ports/core/foo/Pkgfile",
                                           "name=foo\nversion=1.0\n");
                                 },
                                 row("foo", "1.0-1", "N/A")},
                      LookupCase{"PkgfileValuesAreTakenLiterally",
                                 [](Sandbox& sb) {
                                   conf(sb, {"/usr/ports/core"});
                                   // The release may stand before the version, and the indented
                                   // release=4 is ignored. The version value is cut at its second
                                   // "=", which leaves "  ${_v}"; trimming gives "${_v}", with no
                                   // shell expansion, and the release makes it "${_v}-3".
                                   sb.file("/usr/ports/core/foo/Pkgfile",
                                           "release=3\nversion=  ${_v}=x # c\n  release=4\n");
                                 },
                                 row("foo", "1.0-1", "${_v}-3")},
                      LookupCase{"EqualVersionsGiveNoLine",
                                 [](Sandbox& sb) {
                                   conf(sb, {"/usr/ports/core"});
                                   // Version and release join to 1.0-1, the same as installed, so
                                   // the header stands alone.
                                   port(sb, "/usr/ports/core", "foo", "1.0", "1");
                                 },
                                 ""},
                      LookupCase{"OlderPortVersionIsListed",
                                 [](Sandbox& sb) {
                                   conf(sb, {"/usr/ports/core"});
                                   // A row means that the versions differ, not that the port is
                                   // newer: 0.9-1 is listed against 1.0-1.
                                   port(sb, "/usr/ports/core", "foo", "0.9", "1");
                                 },
                                 row("foo", "1.0-1", "0.9-1")}),
    [](const auto& param_info) { return param_info.param.name; });

// The same report under a low descriptor limit (prlimit sets it before the
// tool starts): the prtdirs are N collections of one port each, p0 to
// p<N-1>, and "moved" has a port directory holding only a README in the
// first and its port in the last.
struct LimitCase {
  std::string name;
  // Counts every open descriptor, including standard input, output and error, so a limit of 5
  // leaves the tool two for its own use.
  int limit;
  // Has to be at least 1, since the first and last directories are used. With 1 they are the same:
  // p0 is then in the database twice and expected as two rows, and "moved" has its README and its
  // Pkgfile in one directory.
  int prtdirs;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class E2eDescriptorLimit : public SandboxTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(E2eDescriptorLimit, GivesTheSameReport) {
  const int n = GetParam().prtdirs;
  std::vector<std::string> dirs;
  for (int i = 0; i < n; ++i) {
    char dir[32];
    // Five digits keep the names at 17 characters, c00000 to c09999 for the largest case, well
    // within the buffer.
    std::snprintf(dir, sizeof dir, "/usr/ports/c%05d", i);
    dirs.push_back(dir);
    port(sb, dir, "p" + std::to_string(i), "2", "1");
  }
  conf(sb, dirs);
  sb.file(dirs.front() + "/moved/README", "moved\n");
  // As its Pkgfile is in the last directory, finding "moved" means getting past every other
  // prtdir, the first of which has a directory of that name.
  port(sb, dirs.back(), "moved", "3", "1");
  const std::string last = "p" + std::to_string(n - 1);
  // "missing" has no port and is rightly N/A. The other rows expect real versions, so a lookup
  // that ran out of descriptors and fell back to N/A would be noticed.
  database(sb, {{"p0", "1-1"}, {last, "1-1"}, {"moved", "1-1"}, {"missing", "1-1"}});
  RunOptions opts;
  // The limit is set by prlimit, which then executes the tool given among its arguments; the test
  // process keeps its own limit.
  opts.program = "/usr/bin/prlimit";
  opts.args = {"--nofile=" + std::to_string(GetParam().limit), default_program(), "print", "-l"};
  opts.env = sb.env();
  // The first run finds no cache and reads the database; the second can take the list from the
  // cache the first one wrote. The table has to be the same.
  for (const char* pass : {"database", "cache"}) {
    const RunResult r = run(opts);
    EXPECT_TRUE(r.exited_with(0)) << pass << ": " << r.describe();
    EXPECT_EQ(r.out, kHeader + row("p0", "1-1", "2-1") + row(last, "1-1", "2-1") +
                         row("moved", "1-1", "3-1") + row("missing", "1-1", "N/A"))
        << pass;
    EXPECT_EQ(r.err, "") << pass;
  }
}

// In three cases there are more prtdirs than descriptors, up to 10000 against 100, so holding one
// open for each prtdir would fail. The single prtdir under a limit of 5 covers the case where
// first and last coincide.
INSTANTIATE_TEST_SUITE_P(Limits, E2eDescriptorLimit,
                         ::testing::Values(LimitCase{"Limit5With40Prtdirs", 5, 40},
                                           LimitCase{"Limit30With40Prtdirs", 30, 40},
                                           LimitCase{"Limit5WithOnePrtdir", 5, 1},
                                           LimitCase{"Limit100With10000Prtdirs", 100, 10000}),
                         [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace e2e
