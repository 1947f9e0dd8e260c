// The status-bar forms of the command line: `print -j`, the JSON line with
// the count, its state and the report as a tooltip; and `--help`,
// `--version` and a watch option that is not one, which are answered
// before anything is read.
#include <fstream>
#include <functional>
#include <sstream>
#include <utility>

#include <nlohmann/json.hpp>

#include "crux_fixture.h"

namespace e2e {
namespace {

// The report lines as the tooltip holds them: joined by line feeds, no
// final one, in <tt>.
std::string tooltip(const std::string& report) {
  return "<tt>" + report.substr(0, report.size() - 1) + "</tt>";
}

// Parses the single line of a `print -j` run and checks the keys' order;
// the values are compared by the caller.
nlohmann::ordered_json json_line(const RunResult& r) {
  EXPECT_TRUE(r.exited_with(0)) << r.describe();
  EXPECT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "not one line: " << r.out;
  const auto line = nlohmann::ordered_json::parse(r.out, nullptr, false);
  EXPECT_TRUE(line.is_object()) << r.out;
  if (!line.is_object()) return {};
  std::vector<std::string> keys;
  for (const auto& item : line.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"text", "alt", "class", "tooltip"})) << r.out;
  return line;
}

void expect_line(const RunResult& r, const std::string& text, const std::string& state,
                 const std::string& tip) {
  const auto line = json_line(r);
  EXPECT_EQ(line.value("text", "?"), text);
  EXPECT_EQ(line.value("alt", "?"), state);
  EXPECT_EQ(line.value("class", "?"), state);
  EXPECT_EQ(line.value("tooltip", "?"), tip);
}

class E2eJson : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    sb.file("/etc/prt-get.conf", conf_text({"/usr/ports/core"}));
    port(sb, "/usr/ports/core", "bash", "5.2.21", "1");
    port(sb, "/usr/ports/core", "curl", "8.5.0", "1");
  }
};

TEST_F(E2eJson, UpdatesState) {
  database(sb, {{"bash", "5.2.21-1"}, {"curl", "8.4.0-1"}, {"ghost", "1.0-1"}});
  const std::string report =
      kHeader + row("curl", "8.4.0-1", "8.5.0-1") + row("ghost", "1.0-1", "N/A");
  for (const char* option : {"-j", "--json"}) {
    SCOPED_TRACE(option);
    const RunResult r = run({"print", option});
    EXPECT_EQ(r.err, "");
    expect_line(r, "2", "updates", tooltip(report));
  }
  // The first option decides, as for the other forms; the alias takes it too.
  expect_line(run({"p", "-j", "-l"}), "2", "updates", tooltip(report));
  EXPECT_EQ(run({"print", "-J"}).out, "2\n");
  EXPECT_EQ(run({"print", "--JSON"}).out, "2\n");
}

TEST_F(E2eJson, NoneState) {
  database(sb, {{"bash", "5.2.21-1"}, {"curl", "8.5.0-1"}});
  const RunResult r = run({"print", "-j"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "{\"text\":\"0\",\"alt\":\"none\",\"class\":\"none\",\"tooltip\":\"<tt>" +
                       kHeader.substr(0, 52) + "</tt>\"}\n");
}

// The installed list cannot be read: the message still goes to standard
// error, and its reason is the tooltip; the bar keeps the module (status 0).
TEST_F(E2eJson, ErrorStateWhenTheDatabaseCannotBeRead) {
  const std::string prefix = "Error fetching installed packages: ";
  const std::string db = "/var/lib/pkg/db";
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[] {}, "IO error: No such file or directory (os error 2)"},
      {[&] { sb.dir(db); }, "IO error: Is a directory (os error 21)"},
      {[&] { make_fifo(sb.upper(db)); }, "IO error: not a regular file"},
  };
  for (const auto& [setup, reason] : cases) {
    SCOPED_TRACE(reason);
    sb.remove(db);
    setup();
    const RunResult r = run({"print", "-j"});
    EXPECT_EQ(r.err, prefix + reason + "\n");
    expect_line(r, "0", "error", reason);
  }
  sb.remove(db);
  DOVI_E2E_REQUIRE_UID_SWITCH();
  {
    SCOPED_TRACE("database the user may not read");
    sb.file("/var/lib/pkg/db", db_text({{"curl", "8.4.0-1"}}), {.mtime = kDbTime, .mode = 0600});
    const std::string home = sb.mkdir(sb.path("user-home"), {.uid = 1000, .gid = 1000});
    const RunResult r =
        run({.args = {"print", "--json"}, .env = {{"HOME", home}}, .uid = 1000, .gid = 1000});
    const std::string reason = "IO error: Permission denied (os error 13)";
    EXPECT_EQ(r.err, prefix + reason + "\n");
    expect_line(r, "0", "error", reason);
  }
}

// Names and versions are Pango markup in the tooltip: &, < and > escaped
// after the columns are filled, so the table keeps its layout.
TEST_F(E2eJson, MarkupCharactersAreEscaped) {
  port(sb, "/usr/ports/core", "R&D<x>", "1<2>&3", "1");
  database(sb, {{"R&D<x>", "1.0-1"}});
  const RunResult r = run({"print", "-j"});
  EXPECT_EQ(r.err, "");
  expect_line(r, "1", "updates",
              "<tt>" + kHeader.substr(0, 52) + "\n" + "R&amp;D&lt;x&gt;" + sp(14) + " " + "1.0-1" +
                  sp(10) + " " + "1&lt;2&gt;&amp;3-1" + sp(7) + "</tt>");
}

// A NUL or another control character in a name would end Pango's text
// there: each is shown as "?", a TAB stays, and the rows after it remain.
TEST_F(E2eJson, ControlCharactersAreShownAsQuestionMarks) {
  using namespace std::string_literals;
  sb.file("/var/lib/pkg/db",
          "nul\0name\n1-1\n\nesc\x1B]0;x\x07\n1-1\n\n"
          "c1\xC2\x9B\x7F\n1-1\n\ntab\tname\n1-1\n\nbash\n1-1\n"s,
          {.mtime = kDbTime});
  const RunResult r = run({"print", "-j"});
  EXPECT_EQ(r.err, "");
  expect_line(r, "5", "updates",
              "<tt>Port                 Version         Available      \n"
              "nul?name             1-1             N/A            \n"
              "esc?]0;x?            1-1             N/A            \n"
              "c1??                 1-1             N/A            \n"
              "tab\tname             1-1             N/A            \n"
              "bash                 1-1             5.2.21-1       </tt>");
}

// A configuration that cannot be read makes every port N/A: the count stays
// the number of rows, but the state is an error and the tooltip says why
// before the table. The other forms are as before, and nothing is written
// to standard error.
// A prtdir line with a trailing comment or prt-get's filter names a
// directory that is not there: its ports are N/A, the tooltip names it
// after the table, and the state stays "updates".
TEST_F(E2eJson, PrtdirsThatAreNoDirectoryAreNamedInTheTooltip) {
  sb.file("/etc/prt-get.conf",
          "prtdir /usr/ports/core\n"
          "prtdir /usr/ports/opt # <optional>\n"
          "prtdir /usr/local/ports/mine:dwm,st\n");
  port(sb, "/usr/local/ports/mine", "dwm", "6.5", "1");
  database(sb, {{"bash", "5.2.21-1"}, {"dwm", "6.4-1"}});
  const std::string report = kHeader + row("dwm", "6.4-1", "N/A");
  expect_line(run({"print", "-j"}), "1", "updates",
              tooltip(report) +
                  "\nprtdir \"/usr/ports/opt # &lt;optional&gt;\" is not a directory"
                  "\nprtdir \"/usr/local/ports/mine:dwm,st\" is not a directory");
  // print and its table say nothing more.
  const RunResult count = run({"print"});
  EXPECT_TRUE(count.exited_with(0)) << count.describe();
  EXPECT_EQ(count.out, "1\n");
  EXPECT_EQ(count.err, "");
  const RunResult table = run({"print", "-l"});
  EXPECT_TRUE(table.exited_with(0)) << table.describe();
  EXPECT_EQ(table.out, report);
  EXPECT_EQ(table.err, "");
}

TEST_F(E2eJson, ErrorStateWhenTheConfigurationCannotBeRead) {
  database(sb, {{"bash", "5.2.21-1"}, {"R&D", "1-1"}});
  const std::string conf = "/etc/prt-get.conf";
  const std::string table =
      "<tt>Port                 Version         Available      \n"
      "bash                 5.2.21-1        N/A            \n"
      "R&amp;D                  1-1             N/A            </tt>";
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[] {}, "No such file or directory (os error 2)"},
      {[&] { sb.dir(conf); }, "Is a directory (os error 21)"},
      {[&] { make_fifo(sb.upper(conf)); }, "not a regular file"},
  };
  for (const auto& [setup, reason] : cases) {
    SCOPED_TRACE(reason);
    sb.remove(conf);
    setup();
    const RunResult r = run({"print", "-j"});
    EXPECT_EQ(r.err, "");
    expect_line(r, "2", "error", "Cannot read /etc/prt-get.conf: " + reason + "\n" + table);
    EXPECT_EQ(run({"print"}).out, "2\n");
    EXPECT_EQ(run({"print", "-i"}).out, "\xF3\xB0\x9A\xB0 2\n");
    EXPECT_EQ(run({"print", "-l"}).out,
              "Port                 Version         Available      \n"
              "bash                 5.2.21-1        N/A            \n"
              "R&D                  1-1             N/A            \n");
  }
  sb.remove(conf);
  DOVI_E2E_REQUIRE_UID_SWITCH();
  SCOPED_TRACE("configuration the user may not read");
  sb.file(conf, conf_text({"/usr/ports/core"}), {.mode = 0600});
  const std::string home = sb.mkdir(sb.path("user-home"), {.uid = 1000, .gid = 1000});
  const RunResult r =
      run({.args = {"print", "-j"}, .env = {{"HOME", home}}, .uid = 1000, .gid = 1000});
  EXPECT_EQ(r.err, "");
  expect_line(r, "2", "error",
              "Cannot read /etc/prt-get.conf: Permission denied (os error 13)\n" + table);
}

// When the cache path cannot be set up the run stops with 101; the bar
// still gets a line that says why before the message on standard error.
TEST_F(E2eJson, StopLineWhenTheCachePathCannotBeSetUp) {
  database(sb, {{"bash", "5.2.21-1"}});
  write_file(sb.path("home/plain"), "a regular file");
  const RunOptions opts{
      .args = {"print", "-j"},
      .env = {{"HOME", sb.home()}, {"XDG_CACHE_HOME", sb.path("home/plain/cache")}}};
  const RunResult r = run(opts);
  EXPECT_TRUE(r.exited_with(101)) << r.describe();
  EXPECT_EQ(r.err, "Failed to create cache file path: Not a directory (os error 20)\n");
  EXPECT_EQ(
      r.out,
      R"j({"text":"0","alt":"error","class":"error","tooltip":"Failed to create cache file path: Not a directory (os error 20)"})j"
      "\n");
  // The other forms and modes write nothing on standard output.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"print"}, {"print", "-l"}, {"notify"}, {"--json"}}) {
    RunOptions other = opts;
    other.args = args;
    const RunResult o = run(other);
    EXPECT_TRUE(o.exited_with(101)) << o.describe();
    EXPECT_EQ(o.out, "");
  }

  DOVI_E2E_REQUIRE_UID_SWITCH();
  const RunResult no_home = run(as_user(kNoPasswdEntry, {"print", "--json"}, {}));
  EXPECT_TRUE(no_home.exited_with(101)) << no_home.describe();
  EXPECT_EQ(no_home.err, "Failed to set up the XDG base directories: no home directory found\n");
  EXPECT_EQ(
      no_home.out,
      R"j({"text":"0","alt":"error","class":"error","tooltip":"Failed to set up the XDG base directories: no home directory found"})j"
      "\n");
}

// The cache is written as by `dovi print`, and the next run takes the list
// from it although the database now holds other packages (at the same time).
TEST_F(E2eJson, CacheIsWrittenThenReused) {
  const Packages installed = {{"bash", "5.2.21-1"}, {"curl", "8.4.0-1"}};
  database(sb, installed);
  const std::string report = tooltip(kHeader + row("curl", "8.4.0-1", "8.5.0-1"));
  const std::int64_t before = now();
  expect_line(run({"print", "-j"}), "1", "updates", report);
  const std::int64_t after = now();
  expect_written_cache(read_file(sb.cache_file()), data_json(installed), kDbTime, before, after);
  const auto written = read_file(sb.cache_file());

  database(sb, {{"bash", "5.2.21-1"}});
  const RunResult r = run({"print", "-j"});
  EXPECT_EQ(r.err, "");
  expect_line(r, "1", "updates", report);
  EXPECT_EQ(read_file(sb.cache_file()), written);
}

// The version of project() in CMakeLists.txt, beside this file's directory.
std::string project_version() {
  const std::string here = __FILE__;
  std::ifstream in(here.substr(0, here.rfind("/tests/")) + "/CMakeLists.txt");
  std::stringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  const std::string key = "project(dovi VERSION ";
  const std::size_t at = s.find(key);
  if (at == std::string::npos) return "";
  const std::size_t start = at + key.size();
  return s.substr(start, s.find_first_not_of("0123456789.", start) - start);
}

// --help and --version read nothing and create nothing: the database,
// configuration and cache directory are all missing here, and stay so.
class E2eHelp : public SandboxTest {};

TEST_F(E2eHelp, HelpAndVersionAreAnsweredBeforeAnythingIsRead) {
  const std::string version = project_version();
  ASSERT_FALSE(version.empty());
  const std::string cache_dir = sb.path("no-cache/yet");
  const std::string home = sb.path("no-home");
  std::string help;
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--help"},
                                             {"-h"},
                                             {"help"},
                                             {"--help", "print"},
                                             {"--version"},
                                             {"-V"},
                                             {"-V", "print", "-j"}}) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " ..." : ""));
    const RunResult r = run({.args = args, .env = {{"HOME", home}, {"XDG_CACHE_HOME", cache_dir}}});
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.err, "");
    if (args[0] == "--version" || args[0] == "-V") {
      EXPECT_EQ(r.out, "dovi " + version + "\n");
    } else {
      if (help.empty()) help = r.out;
      EXPECT_EQ(r.out, help);
    }
    EXPECT_FALSE(exists(sb.path("no-cache"))) << "a cache directory was made";
    EXPECT_FALSE(exists(home));
  }
  // The usage names the modes and their abbreviations, the print and watch
  // options with their long forms, where the cache lives and the man page.
  for (const char* part :
       {"print, p", "notify, n", "watch",
        "dovi watch [-i|--icon|-j|--json|--notify|--metrics FILE]", "--notify", "--metrics FILE",
        "-i, --icon", "-l, --long", "-j, --json", "-m, --metrics", "--help", "--version",
        "$XDG_CACHE_HOME/dovi.json", "~/.cache/dovi.json", "man dovi"})
    EXPECT_NE(help.find(part), std::string::npos) << "no " << part << " in:\n" << help;
}

// The watch mode takes one of its own options or none; anything else is
// refused before anything is read or created.
TEST_F(E2eHelp, InvalidWatchOptionIsAnsweredBeforeAnythingIsRead) {
  const std::string cache_dir = sb.path("no-cache/yet");
  const std::string home = sb.path("no-home");
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"watch", "-l"},
                                             {"watch", "--long"},
                                             {"watch", "-x"},
                                             {"watch", ""},
                                             {"watch", "-i", "-j"},
                                             {"watch", "--notify", "-j"},
                                             {"watch", "--metrics"},
                                             {"watch", "--metrics", ""}}) {
    SCOPED_TRACE(args[1]);
    const RunResult r = run({.args = args, .env = {{"HOME", home}, {"XDG_CACHE_HOME", cache_dir}}});
    EXPECT_TRUE(r.exited_with(1)) << r.describe();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Usage: dovi watch [-i|--icon|-j|--json|--notify|--metrics FILE]\n");
    EXPECT_FALSE(exists(sb.path("no-cache"))) << "a cache directory was made";
    EXPECT_FALSE(exists(home));
  }
}

// Only those spellings: anything close to them is still an invalid mode,
// after the report is built.
TEST_F(E2eJson, OtherModesKeepTheirMessage) {
  database(sb, {{"bash", "5.2.21-1"}});
  for (const char* mode : {"--helps", "Help", "-H", "--Version", "-v", "version", "--json"}) {
    const RunResult r = run({mode});
    EXPECT_TRUE(r.exited_with(1)) << mode << ": " << r.describe();
    EXPECT_EQ(r.err, "Invalid mode: " + std::string(mode) + ". Use 'notify' or 'print'.\n");
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace e2e
