// The notify mode end to end: the real binary in the e2e sandbox, with the
// real libnotify and a private session bus, and with a stand-in
// libnotify.so.4 for what a real library cannot be made to do.

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/crux_fixture.h"
#include "notify_support.h"

using e2e::kHeader;
using e2e::row;
using notify_test::Env;
using notify_test::lines_of;
using notify_test::name_addresses;

namespace {

// The notification body: the long print form without its last line feed.
std::string body_of(const std::string& report) { return report.substr(0, report.size() - 1); }

// An installed system with nothing installed: the report is the header.
void empty_system(e2e::Sandbox& sb) {
  sb.file("/var/lib/pkg/db", "");
  sb.file("/etc/prt-get.conf", "prtdir /usr/ports/core\n");
}

// Three package lines: a newer port, and two packages in no collection,
// one of them with "<" and "&" in its name and version.
void three_updates(e2e::Sandbox& sb) {
  sb.file("/var/lib/pkg/db",
          "bash\n5.2.15-1\nusr/bin/bash\n\n"
          "zlib\n1.2.13-1\nusr/lib/libz.so\n\n"
          "a<b>&c\n1.0&<i>-1\n\n"
          "ghost\n0.1-1\n");
  sb.file("/etc/prt-get.conf", "prtdir /usr/ports/core\n");
  sb.file("/usr/ports/core/bash/Pkgfile", "version=5.2.15\nrelease=1\n");
  sb.file("/usr/ports/core/zlib/Pkgfile", "version=1.3.1\nrelease=1\n");
}

const std::string kThreeUpdatesReport = kHeader + row("zlib", "1.2.13-1", "1.3.1-1") +
                                        row("a<b>&c", "1.0&<i>-1", "N/A") +
                                        row("ghost", "0.1-1", "N/A");

// The same report as markup: escaped after the columns are filled.
const std::string kThreeUpdatesMarkup =
    "Port                 Version         Available      \n"
    "zlib                 1.2.13-1        1.3.1-1        \n"
    "a&lt;b&gt;&amp;c               1.0&amp;&lt;i&gt;-1       N/A            \n"
    "ghost                0.1-1           N/A            ";

// Control characters in names, a NUL among them, and markup in a Pkgfile's
// version: a NUL would end the body, and the rows after it would be lost.
void control_characters(e2e::Sandbox& sb) {
  using namespace std::string_literals;
  sb.file("/var/lib/pkg/db",
          "nul\0name\n1-1\n\n"
          "esc\x1B[1mbold\n1-1\n\n"
          "del\x7F\xC2\x9B"
          "c1\n1-1\n\n"
          "tail\n1-1\n"s);
  sb.file("/etc/prt-get.conf", "prtdir /usr/ports/core\n");
  sb.file("/usr/ports/core/tail/Pkgfile", "version=<b>URGENT</b>\nrelease=1\n");
}

const std::string kControlCharactersShown =
    "Port                 Version         Available      \n"
    "nul?name             1-1             N/A            \n"
    "esc?[1mbold          1-1             N/A            \n"
    "del??c1              1-1             N/A            \n"
    "tail                 1-1             <b>URGENT</b>-1\n";
const std::string kControlCharactersMarkup =
    "Port                 Version         Available      \n"
    "nul?name             1-1             N/A            \n"
    "esc?[1mbold          1-1             N/A            \n"
    "del??c1              1-1             N/A            \n"
    "tail                 1-1             &lt;b&gt;URGENT&lt;/b&gt;-1";

// --- the stand-in's call log ------------------------------------------------

const std::string kCall = "standin: ";

// The tool's own lines of a run's standard error (addresses named), without
// the stand-in's log lines between them.
std::string tool_lines(const std::string& err) {
  std::string out;
  for (const auto& line : lines_of(name_addresses(err)))
    if (line.rfind(kCall, 0) != 0) out += line + "\n";
  return out;
}

std::vector<std::size_t> lines_starting(const std::vector<std::string>& lines,
                                        const std::string& prefix) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].rfind(prefix, 0) == 0) at.push_back(i);
  return at;
}

// The orderings that matter in the stand-in's log, whatever other calls the
// mode makes:
// - each notification the library created is released once, and before
//   notify_uninit (an object of another type is never touched);
// - notify_uninit comes at most once, and no libnotify call follows it;
// - each GError named in an "Error: " line is freed once, after that line;
// - the capabilities asked for are freed, each string and then the list,
//   and libnotify's warnings are held back while they are asked for alone.
void expect_sound_order(const std::string& err) {
  const auto lines = lines_of(name_addresses(err));
  const auto asked = lines_starting(lines, kCall + "notify_get_server_caps()");
  EXPECT_LE(asked.size(), 1u) << err;
  if (!asked.empty()) {
    const std::size_t strings =
        std::stoul(lines[asked[0]].substr((kCall + "notify_get_server_caps() = ").size()));
    const auto freed = lines_starting(lines, kCall + "g_free(capability)");
    const auto list = lines_starting(lines, kCall + "g_list_free(");
    const auto held = lines_starting(lines, kCall + "g_log_set_handler(\"libnotify\")");
    const auto released = lines_starting(lines, kCall + "g_log_remove_handler(\"libnotify\")");
    EXPECT_EQ(freed.size(), strings) << err;
    ASSERT_EQ(list.size(), 1u) << err;
    ASSERT_EQ(held.size(), 1u) << err;
    ASSERT_EQ(released.size(), 1u) << err;
    EXPECT_LT(held[0], asked[0]) << err;
    EXPECT_EQ(released[0], asked[0] + 1) << err;
    for (const std::size_t f : freed) {
      EXPECT_GT(f, asked[0]) << err;
      EXPECT_LT(f, list[0]) << err;
    }
  }
  const auto uninit = lines_starting(lines, kCall + "notify_uninit()");
  EXPECT_LE(uninit.size(), 1u) << err;
  if (!uninit.empty()) {
    for (std::size_t i = uninit[0] + 1; i < lines.size(); ++i)
      EXPECT_NE(lines[i].rfind(kCall + "notify_", 0), 0u) << "after notify_uninit: " << lines[i];
  }
  // A notification is an object that the type check found to be one.
  const std::string checked = kCall + "g_type_check_instance_is_a(";
  for (const std::size_t created : lines_starting(lines, checked)) {
    if (!lines[created].ends_with(") = TRUE")) continue;
    const std::string object = lines[created].substr(checked.size(), 3);
    const auto unref = lines_starting(lines, kCall + "g_object_unref(" + object + ")");
    ASSERT_EQ(unref.size(), 1u) << object << " released " << unref.size() << " times:\n" << err;
    EXPECT_GT(unref[0], created) << err;
    if (!uninit.empty()) {
      EXPECT_LT(unref[0], uninit[0]) << "unref after uninit:\n" << err;
    }
  }
  for (const std::size_t shown : lines_starting(lines, "Error: GError(")) {
    const std::string error = lines[shown].substr(lines[shown].find('<'), 3);
    const auto freed = lines_starting(lines, kCall + "g_error_free(" + error + ")");
    ASSERT_EQ(freed.size(), 1u) << error << " freed " << freed.size() << " times:\n" << err;
    EXPECT_GT(freed[0], shown) << "freed before its \"Error: \" line:\n" << err;
  }
}

const std::string kInitFailureLines =
    "Failed to initialize libnotify: Failed to initialize libnotify\n"
    "Error: \"Failed to initialize libnotify\"\n";

e2e::RunOptions notify_run(const e2e::Sandbox& sb, const Env& extra,
                           std::vector<std::string> args = {"notify"}) {
  e2e::RunOptions request;
  request.args = std::move(args);
  request.env = sb.env();
  for (const auto& [k, v] : extra) request.env[k] = v;
  return request;
}

// Runs the tool under memcheck; a memory error or a definite leak makes the
// status 99. GLib's slice allocator is switched to malloc so that a record
// the tool forgets to free shows up as a leak. A sanitizer build checks
// itself (LeakSanitizer ends a leaking run with status 23), and valgrind
// cannot run it.
e2e::RunOptions memory_checked(e2e::RunOptions request) {
  request.env["G_SLICE"] = "always-malloc";
  request.env["G_DEBUG"] = "gc-friendly";
#ifndef DOVI_SANITIZED_BINARY
  std::vector<std::string> args = {"-q",
                                   "--error-exitcode=99",
                                   "--leak-check=full",
                                   "--errors-for-leak-kinds=definite",
                                   "--show-leak-kinds=definite",
                                   request.program};
  args.insert(args.end(), request.args.begin(), request.args.end());
  request.program = notify_test::kValgrind;
  request.args = std::move(args);
  request.timeout_seconds = 300;
#endif
  return request;
}

const Env kNoBus = {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/dovi-test-bus"}};

const std::string kShowFailurePrefix = "Failed to show notification: ";

// A failed show with the real library: libnotify's own message, then the
// record's address in the "Error: " line; nothing after them.
void expect_real_show_failure(const e2e::RunResult& r) {
  EXPECT_TRUE(r.exited_with(1)) << r.describe();
  EXPECT_EQ(r.out, "");
  const auto lines = lines_of(r.err);
  ASSERT_EQ(lines.size(), 2u) << r.describe();
  ASSERT_EQ(r.err.back(), '\n');
  ASSERT_EQ(lines[0].rfind(kShowFailurePrefix, 0), 0u) << lines[0];
  const std::string message = lines[0].substr(kShowFailurePrefix.size());
  EXPECT_FALSE(message.empty());
  EXPECT_EQ(name_addresses(lines[1]), "Error: GError(<A>)") << lines[1];
  // The dump holds none of the record's fields: not its message.
  EXPECT_EQ(lines[1].find(message), std::string::npos) << lines[1];
}

// --- against the real libnotify and a real session bus --------------------

// python3-dbusmock's notification service on a private bus of its own, one
// for each suite, listing the capabilities Capabilities::kList (the
// template's own, body-markup among them, when null).
template <typename Capabilities>
class ServiceTest : public e2e::SandboxTest {
 protected:
  static void SetUpTestSuite() {
    if (notify_test::missing_program({notify_test::kDbusDaemon, notify_test::kDebianPython}))
      return;
    try {
      bus_ = new notify_test::PrivateSessionBus();
      if (Capabilities::kList == nullptr) {
        bus_->start_notification_service();
      } else {
        bus_->start_notification_service(Capabilities::kList);
      }
    } catch (const std::exception& e) {
      bus_error_ = new std::string(e.what());
    }
  }
  static void TearDownTestSuite() {
    delete bus_;
    bus_ = nullptr;
    delete bus_error_;
    bus_error_ = nullptr;
  }
  void SetUp() override {
    e2e::SandboxTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    NOTIFY_REQUIRE_PROGRAMS(notify_test::kDbusDaemon, notify_test::kDebianPython);
    ASSERT_EQ(bus_error_, nullptr) << *bus_error_;
    bus_->clear_calls();
  }
  Env bus_env() const { return {{"DBUS_SESSION_BUS_ADDRESS", bus_->address()}}; }

  static inline notify_test::PrivateSessionBus* bus_ = nullptr;
  static inline std::string* bus_error_ = nullptr;
};

struct MarkupCapabilities {
  static constexpr const char* kList = nullptr;
};
struct PlainCapabilities {
  static constexpr const char* kList = "body actions";
};
using NotifyService = ServiceTest<MarkupCapabilities>;

struct ReportCase {
  const char* name;
  void (*system)(e2e::Sandbox&);
  std::vector<std::string> args;
  std::string printed;      // the long print form, to a pipe
  std::string body;         // the body for a server without body-markup
  std::string markup_body;  // and for one with it
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

// The one notification that the service recorded: its fields, and `body`.
void expect_one_notification(const nlohmann::json& calls, const std::string& body) {
  ASSERT_EQ(calls.size(), 1u) << calls.dump();
  const nlohmann::json& n = calls[0];
  EXPECT_EQ(n["app_name"], "dovi");
  EXPECT_EQ(n["replaces_id"], 0);
  EXPECT_EQ(n["app_icon"], "");
  EXPECT_EQ(n["summary"], "Port Updates");
  EXPECT_EQ(n["body"], body);
  EXPECT_EQ(n["actions"], nlohmann::json::array());
  EXPECT_EQ(n["expire_timeout"], 5000);
}

template <typename Capabilities>
class ReportTest : public ServiceTest<Capabilities>,
                   public ::testing::WithParamInterface<ReportCase> {
 protected:
  void expect_shown(std::string ReportCase::*body) {
    const ReportCase& c = GetParam();
    c.system(this->sb);
    const e2e::RunResult r = this->run(notify_run(this->sb, this->bus_env(), c.args));
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    expect_one_notification(this->bus_->notify_calls(), c.*body);

    const e2e::RunResult printed = this->run({"print", "-l"});
    EXPECT_EQ(printed.out, c.printed) << printed.describe();
  }
};

class NotifyServiceReport : public ReportTest<MarkupCapabilities> {};
class NotifyPlainServiceReport : public ReportTest<PlainCapabilities> {};

// A server that renders markup gets "&", "<" and ">" escaped.
TEST_P(NotifyServiceReport, ShowsTheReportAsOneNotification) {
  expect_shown(&ReportCase::markup_body);
}

// One that does not gets the text as it is.
TEST_P(NotifyPlainServiceReport, ShowsTheReportAsOneNotification) {
  expect_shown(&ReportCase::body);
}

using namespace std::string_literals;

const auto kReportCases = ::testing::Values(
    ReportCase{
        "HeaderAlone", empty_system, {"notify"}, kHeader, body_of(kHeader), body_of(kHeader)},
    ReportCase{"ThreePackageLines",
               three_updates,
               {"n"},
               kThreeUpdatesReport,
               body_of(kThreeUpdatesReport),
               kThreeUpdatesMarkup},
    ReportCase{"FurtherArgumentsIgnored",
               three_updates,
               {"notify", "-l", "extra"},
               kThreeUpdatesReport,
               body_of(kThreeUpdatesReport),
               kThreeUpdatesMarkup},
    ReportCase{"ControlCharactersShownAsQuestionMarks",
               control_characters,
               {"notify"},
               "Port                 Version         Available      \n"
               "nul\0name             1-1             N/A            \n"
               "esc\x1B[1mbold          1-1             N/A            \n"
               "del\x7F\xC2\x9B"
               "c1              1-1             N/A            \n"
               "tail                 1-1             <b>URGENT</b>-1\n"s,
               body_of(kControlCharactersShown),
               kControlCharactersMarkup});

auto report_case_name = [](const auto& param_info) { return std::string(param_info.param.name); };
INSTANTIATE_TEST_SUITE_P(Reports, NotifyServiceReport, kReportCases, report_case_name);
INSTANTIATE_TEST_SUITE_P(Reports, NotifyPlainServiceReport, kReportCases, report_case_name);

// The stand-in passes every call through to the real libnotify and logs it:
// the object is released before libnotify is uninitialised, and GLib says
// nothing about the order.
TEST_F(NotifyService, ReleasesItsObjectBeforeUninitialisingTheRealLibrary) {
  empty_system(sb);
  Env env = bus_env();
  env["LD_LIBRARY_PATH"] = notify_test::standin_dir();
  env["NOTIFY_STANDIN"] = "forward";
  const e2e::RunResult r = run(notify_run(sb, env));
  EXPECT_TRUE(r.exited_with(0)) << r.describe();
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(tool_lines(r.err), "");
  const auto lines = lines_of(r.err);
  EXPECT_EQ(lines_starting(lines, kCall + "g_object_unref(").size(), 1u) << r.err;
  EXPECT_EQ(lines_starting(lines, kCall + "notify_uninit()").size(), 1u) << r.err;
  expect_sound_order(r.err);
  EXPECT_EQ(bus_->notify_calls().size(), 1u);
}

TEST_F(NotifyService, SuccessHasNoMemoryErrorOrLeak) {
  NOTIFY_REQUIRE_PROGRAMS(notify_test::kValgrind);
  three_updates(sb);
  const e2e::RunResult r = run(memory_checked(notify_run(sb, bus_env())));
  EXPECT_TRUE(r.exited_with(0)) << r.describe();
  EXPECT_EQ(r.err, "");
  const nlohmann::json calls = bus_->notify_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["body"], kThreeUpdatesMarkup);
}

// --- the real libnotify with no bus to reach --------------------------------

class NotifyWithoutBus : public e2e::SandboxTest {};

TEST_F(NotifyWithoutBus, ShowFailureWritesLibnotifysMessageAndTheRecordsAddress) {
  three_updates(sb);
  expect_real_show_failure(run(notify_run(sb, kNoBus)));
}

TEST_F(NotifyWithoutBus, ShowFailureReleasesTheObjectOnceAndFreesTheErrorAfterItsLine) {
  empty_system(sb);
  Env env = kNoBus;
  env["LD_LIBRARY_PATH"] = notify_test::standin_dir();
  env["NOTIFY_STANDIN"] = "forward";
  const e2e::RunResult r = run(notify_run(sb, env));
  EXPECT_TRUE(r.exited_with(1)) << r.describe();
  // libnotify's message is the one text not fixed here.
  const std::string tool = tool_lines(r.err);
  ASSERT_EQ(tool.rfind(kShowFailurePrefix, 0), 0u) << tool;
  EXPECT_TRUE(tool.ends_with("\nError: GError(<B>)\n")) << tool;
  expect_sound_order(r.err);
}

TEST_F(NotifyWithoutBus, ShowFailureHasNoMemoryErrorOrLeak) {
  NOTIFY_REQUIRE_PROGRAMS(notify_test::kValgrind);
  empty_system(sb);
  expect_real_show_failure(run(memory_checked(notify_run(sb, kNoBus))));
}

// --- the stand-in library: what a real one cannot be made to do ------------

struct StandinCase {
  const char* name;
  const char* behaviour;
  std::string message;     // NOTIFY_STANDIN_MESSAGE
  std::string tool_lines;  // the tool's own standard error, addresses named
  int status;
};

void PrintTo(const StandinCase& c, std::ostream* os) { *os << c.name; }

class NotifyStandin : public e2e::SandboxTest, public ::testing::WithParamInterface<StandinCase> {};

TEST_P(NotifyStandin, WritesAndReleasesAsExpected) {
  const StandinCase& c = GetParam();
  empty_system(sb);
  Env env = {{"LD_LIBRARY_PATH", notify_test::standin_dir()}, {"NOTIFY_STANDIN", c.behaviour}};
  if (!c.message.empty()) env["NOTIFY_STANDIN_MESSAGE"] = c.message;
  const e2e::RunResult r = run(notify_run(sb, env));
  EXPECT_TRUE(r.exited_with(c.status)) << r.describe();
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(tool_lines(r.err), c.tool_lines) << r.err;
  expect_sound_order(r.err);
}

// The show failure's lines: the message up to its first byte that is not
// valid UTF-8, then the record (the notification is <A>, the error <B>).
std::string show_failure(const std::string& message) {
  return kShowFailurePrefix + message + "\nError: GError(<B>)\n";
}

const std::string kNotCreated = "libnotify did not create a NotifyNotification\n";

INSTANTIATE_TEST_SUITE_P(
    Behaviours, NotifyStandin,
    ::testing::Values(
        StandinCase{"Succeeds", "succeeds", "", "", 0},
        StandinCase{"ShowReturnsFalseWithoutError", "show-false", "", "", 0},
        StandinCase{"InitFails", "init-fails", "", kInitFailureLines, 1},
        StandinCase{"ShowFails", "show-fails", "Connection refused",
                    show_failure("Connection refused"), 1},
        StandinCase{"ShowFailsInvalidByte", "show-fails", "caf\xc3\xa9 \xff tail",
                    show_failure("caf\xc3\xa9 "), 1},
        StandinCase{"ShowFailsTruncatedSequence", "show-fails", "abc\xe2\x82", show_failure("abc"),
                    1},
        StandinCase{"ShowFailsSurrogate", "show-fails", "ok\xed\xa0\x80 rest", show_failure("ok"),
                    1},
        StandinCase{"ShowFailsOverlongAtStart", "show-fails", "\xc0\xaf rest", show_failure(""), 1},
        StandinCase{"NullObject", "null-object", "", kNotCreated, 101},
        StandinCase{"ForeignObject", "foreign-object", "", kNotCreated, 101},
        StandinCase{"NotInitted", "not-initted", "",
                    "libnotify is not initialised before creating the notification\n", 101}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// --- loading ---------------------------------------------------------------

class NotifyLoading : public e2e::SandboxTest {};

TEST_F(NotifyLoading, MissingFunctionIsAnInitialisationFailure) {
  empty_system(sb);
  const e2e::RunResult r =
      run(notify_run(sb, {{"LD_LIBRARY_PATH", notify_test::standin_without_error_free_dir()}}));
  EXPECT_TRUE(r.exited_with(1)) << r.describe();
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Failed to initialize libnotify: " + notify_test::standin_without_error_free_dir() +
                "/libnotify.so.4: undefined symbol: g_error_free\n"
                "Error: \"Failed to initialize libnotify\"\n");
}

TEST_F(NotifyLoading, UnloadableLibraryGivesTheLoadersMessage) {
  char resolved[PATH_MAX];
  ASSERT_NE(::realpath(notify_test::real_libnotify().c_str(), resolved), nullptr)
      << notify_test::real_libnotify();
  const std::string library = resolved;
  ASSERT_EQ(library.rfind("/usr/", 0), 0u) << "expected below /usr: " << library;
  empty_system(sb);
  sb.file(library, "");  // an empty file in place of the real library
  const e2e::RunResult r = run(notify_run(sb, {}));
  EXPECT_TRUE(r.exited_with(1)) << r.describe();
  EXPECT_EQ(r.out, "");
  // The loader's message names the library and what is wrong with it.
  const auto lines = lines_of(r.err);
  ASSERT_EQ(lines.size(), 2u) << r.describe();
  const std::string prefix = "Failed to initialize libnotify: ";
  ASSERT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
  const std::string loader = lines[0].substr(prefix.size());
  EXPECT_NE(loader.find("libnotify.so.4"), std::string::npos) << loader;
  EXPECT_TRUE(loader.ends_with(": file too short")) << loader;
  EXPECT_EQ(lines[1], "Error: \"Failed to initialize libnotify\"");
  EXPECT_EQ(r.err.back(), '\n');
}

// --- the print mode does without libnotify ---------------------------------

TEST(NotifyLinking, BinaryLinksNoGuiLibrary) {
  const auto ldd =
      notify_test::capture({"/usr/bin/ldd", e2e::default_program()}, {{"PATH", "/usr/bin:/bin"}});
  ASSERT_EQ(ldd.status, 0) << ldd.err;
  EXPECT_NE(ldd.out.find("libc.so.6"), std::string::npos) << ldd.out;
  for (const char* lib : {"libnotify", "libglib", "libgobject", "libgio", "libgdk_pixbuf"})
    EXPECT_EQ(ldd.out.find(lib), std::string::npos) << lib << " in:\n" << ldd.out;
}

class NotifyMapping : public e2e::SandboxTest {};

// The dynamic loader lists every library it maps; the notify run shows that
// the listing does catch libnotify when it is loaded.
TEST_F(NotifyMapping, PrintRunMapsNoGuiLibrary) {
  three_updates(sb);
  e2e::RunOptions print = notify_run(sb, {{"LD_DEBUG", "libs"}}, {"print", "-l"});
  const e2e::RunResult printed = run(print);
  EXPECT_TRUE(printed.exited_with(0)) << printed.describe();
  EXPECT_NE(printed.err.find("libc.so.6"), std::string::npos) << printed.err;
  for (const char* lib : {"libnotify", "libglib", "libgobject", "libgio", "libgdk_pixbuf"})
    EXPECT_EQ(printed.err.find(lib), std::string::npos) << lib << " in:\n" << printed.err;

  Env env = kNoBus;
  env["LD_DEBUG"] = "libs";
  const e2e::RunResult notified = run(notify_run(sb, env));
  EXPECT_NE(notified.err.find("libnotify.so.4"), std::string::npos) << notified.err;
  EXPECT_NE(notified.err.find("libglib-2.0.so.0"), std::string::npos) << notified.err;
}

}  // namespace
