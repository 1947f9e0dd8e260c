// Finding a port through the prtdir lines and reading its Pkgfile.  Each
// case installs foo 1.0-1 (and sometimes more) and checks the long form.
// Pkgfiles of version 9.9-9 lie where a wrong lookup would read them.
#include <functional>

#include "crux_fixture.h"

namespace e2e {
namespace {

struct LookupCase {
  LookupCase(std::string n, std::function<void(Sandbox&)> s, std::string o, std::string c = {})
      : name(std::move(n)), setup(std::move(s)), out(std::move(o)), cwd(std::move(c)) {}
  std::string name;
  std::function<void(Sandbox&)> setup;
  std::string out;  // after the header line
  std::string cwd;  // working directory below the scratch tree; empty: "/"
};

void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

class E2eLookup : public SandboxTest, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(E2eLookup, ReportsTheAvailableVersion) {
  database(sb, {{"foo", "1.0-1"}});
  GetParam().setup(sb);
  RunOptions opts;
  opts.args = {"print", "-l"};
  opts.env = sb.env();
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
    ::testing::Values(
        LookupCase{"FirstPrtdirHoldingThePortWins",
                   [](Sandbox& sb) {
                     conf(sb, {"/usr/ports/core", "/usr/ports/opt"});
                     port(sb, "/usr/ports/core", "foo", "2.0", "1");
                     port(sb, "/usr/ports/opt", "foo", "3.0", "1");
                   },
                   row("foo", "1.0-1", "2.0-1")},
        LookupCase{"PortOnlyInTheSecondPrtdir",
                   [](Sandbox& sb) {
                     conf(sb, {"/usr/ports/core", "/usr/ports/opt"});
                     port(sb, "/usr/ports/core", "bar", "2.0", "1");
                     port(sb, "/usr/ports/opt", "foo", "3.0", "1");
                   },
                   row("foo", "1.0-1", "3.0-1")},
        LookupCase{"PrtdirOutsideUsrPortsIsReadWhereFound",
                   [](Sandbox& sb) {
                     conf(sb, {"/usr/ports/core", "/usr/local/ports/mine"});
                     port(sb, "/usr/local/ports/mine", "foo", "4.0", "1");
                     port(sb, "/usr/ports/ports/mine", "foo", "9.9", "9");
                   },
                   row("foo", "1.0-1", "4.0-1")},
        LookupCase{"PrtdirOutsideUsr",
                   [](Sandbox& sb) {
                     conf(sb, {"/opt/ports/extra"});
                     port(sb, "/opt/ports/extra", "foo", "5.0", "1");
                     port(sb, "/usr/ports/extra", "foo", "9.9", "9");
                   },
                   row("foo", "1.0-1", "5.0-1")},
        LookupCase{"ShortPrtdirValues",
                   [](Sandbox& sb) {
                     database(sb, {{"foo", "1.0-1"}, {"bar", "1.0-1"}});
                     conf(sb, {"/opt/p", "/usr/ports"});
                     port(sb, "/opt/p", "foo", "6.0", "1");
                     port(sb, "/usr/ports", "bar", "6.1", "1");
                   },
                   row("foo", "1.0-1", "6.0-1") + row("bar", "1.0-1", "6.1-1")},
        LookupCase{"RelativePrtdirIsLookedUpFromTheRoot",
                   [](Sandbox& sb) {
                     sb.file("/etc/prt-get.conf", "prtdir usr/ports/core\n");
                     port(sb, "/usr/ports/core", "foo", "2.0", "1");
                     // The same relative path below the working directory.
                     write_file(sb.path("cwd/usr/ports/core/foo/Pkgfile"),
                                pkgfile_text("9.9", "9"));
                   },
                   row("foo", "1.0-1", "2.0-1"), "cwd"},
        LookupCase{"RegularFileCountsAsFound",
                   [](Sandbox& sb) {
                     conf(sb, {"/usr/ports/core", "/usr/ports/opt"});
                     sb.file("/usr/ports/core/foo", "not a directory");
                     port(sb, "/usr/ports/opt", "foo", "3.0", "1");
                   },
                   row("foo", "1.0-1", "N/A")},
        LookupCase{"SymlinkToADirectoryCountsAsFound",
                   [](Sandbox& sb) {
                     conf(sb, {"/usr/ports/core", "/usr/ports/opt"});
                     port(sb, "/usr/src/work", "foo", "7.0", "1");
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
                     port(sb, "/usr/ports/core", "foo", "1.0", "1");
                     port(sb, "/usr/ports/core", "bar", "2.0", "1");
                   },
                   row("foo", "1.0-1", "N/A") + row("bar", "2.0-1", "N/A")},
        LookupCase{"OnlyExactPrtdirLinesCount",
                   [](Sandbox& sb) {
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
                     sb.file("/usr/ports/core/foo/Pkgfile", "name=foo\nversion=1.0\n");
                   },
                   row("foo", "1.0-1", "N/A")},
        LookupCase{"PkgfileValuesAreTakenLiterally",
                   [](Sandbox& sb) {
                     conf(sb, {"/usr/ports/core"});
                     sb.file("/usr/ports/core/foo/Pkgfile",
                             "release=3\nversion=  ${_v}=x # c\n  release=4\n");
                   },
                   row("foo", "1.0-1", "${_v}-3")},
        LookupCase{"EqualVersionsGiveNoLine",
                   [](Sandbox& sb) {
                     conf(sb, {"/usr/ports/core"});
                     port(sb, "/usr/ports/core", "foo", "1.0", "1");
                   },
                   ""},
        LookupCase{"OlderPortVersionIsListed",
                   [](Sandbox& sb) {
                     conf(sb, {"/usr/ports/core"});
                     port(sb, "/usr/ports/core", "foo", "0.9", "1");
                   },
                   row("foo", "1.0-1", "0.9-1")}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
