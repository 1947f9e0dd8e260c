// dovi: reports installed CRUX packages whose version differs from the one
// in the local ports tree.
//
// main owns the run: it reads the clock, the database time and the
// environment once, passes plain values down, writes every "Error: " line
// and picks the exit status. The report is built completely before the
// command line is looked at; the mode then takes it.

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "cache/cache_path.h"
#include "installed/installed_packages.h"
#include "main/command_line.h"
#include "main/json_output.h"
#include "main/notify_mode.h"
#include "main/print_mode.h"
#include "ports/port_lookup.h"
#include "ports/prt_get_conf.h"
#include "report/report.h"
#include "util/file_size_signal.h"
#include "util/output.h"
#include "util/times.h"
#include "watch/watch_mode.h"

namespace dovi {
namespace {

constexpr const char* kPackageDbPath = "/var/lib/pkg/db";
constexpr const char* kPrtGetConfPath = "/etc/prt-get.conf";

// Exit statuses: a failed run, and a stop where a promise of the system or
// of a library was broken.
constexpr int kFailure = 1;
constexpr int kStop = 101;

int fail(std::string_view line) {
  write_stderr(std::string(line) + "\n");
  return kFailure;
}

int finish_print(const std::optional<IoError>& write_error) {
  if (!write_error) return 0;
  // A reader that went away (SIGPIPE ignored) is no fault worth a message,
  // but a partial report must not pass as success either.
  if (write_error->code == EPIPE) return kFailure;
  return fail("Error writing to standard output: " + write_error->description());
}

// A notification that libnotify cannot be trusted with stays referenced
// here until the process has ended (volatile, so the store is made).
NotifyNotification* volatile kept_notification = nullptr;

int finish_notify(Result<std::optional<NotifyError>, LibnotifyBroken> outcome) {
  if (!outcome) {
    kept_notification = outcome.error().notification;
    write_stderr(outcome.error().what + "\n");
    return kStop;
  }
  std::optional<NotifyError>& error = outcome.value();
  if (!error) return 0;
  write_stderr("Error: " + error->debug_form + "\n");
  error->record.reset();  // freed after its line is written
  return kFailure;
}

// `dovi --help`: the modes and options, where the cache lives, and where to
// read more.
constexpr const char* kHelp =
    "Usage: dovi print|p [-i|--icon|-l|--long|-j|--json]\n"
    "       dovi watch [-i|--icon|-j|--json]\n"
    "       dovi notify|n\n"
    "       dovi --help|-h|help\n"
    "       dovi --version|-V\n"
    "\n"
    "Reports the installed CRUX packages whose version differs from the ports tree.\n"
    "\n"
    "  print, p        the number of packages that differ\n"
    "    -i, --icon    the number behind an icon glyph\n"
    "    -l, --long    the whole report as a table\n"
    "    -j, --json    the number, its state and the report as one line of JSON,\n"
    "                  for status bars such as waybar\n"
    "  watch           the line of print (or print -i, print -j), then a new one\n"
    "                  whenever the package database, prt-get.conf or a Pkgfile\n"
    "                  changes it; runs until its reader or a signal ends it\n"
    "    -i, --icon    the number behind an icon glyph\n"
    "    -j, --json    the line of JSON for waybar\n"
    "  notify, n       the report as one desktop notification\n"
    "  --help, -h      this text\n"
    "  --version, -V   the version\n"
    "\n"
    "The list of installed packages is cached in $XDG_CACHE_HOME/dovi.json, or in\n"
    "~/.cache/dovi.json when XDG_CACHE_HOME is not an absolute path.\n"
    "See man dovi for the details.\n";

// What standard error is told about the installed list of a run.
std::string installed_problems(const InstalledPackages& installed) {
  std::string text;
  if (installed.fetch_error)
    text += "Error fetching installed packages: " + installed.fetch_error->display() + "\n";
  if (installed.cache_write_error)
    text += "Error writing cache file: " + installed.cache_write_error->display() + "\n";
  return text;
}

// Why no port can be looked up, for the JSON line.
std::string ports_problem(const IoError& conf_error) {
  return std::string("Cannot read ") + kPrtGetConfPath + ": " + conf_error.description();
}

// Where this system's installed list comes from, with the cache path
// prepared. Nothing when the cache path cannot be resolved: its message is
// written (for the JSON form after the bar's error line) and the run must
// stop.
std::optional<InstalledSource> prepare_installed_source(const Command& command) {
  // The clock is read before the database time: a record is trusted only
  // when it was taken after the second in which the database last changed.
  InstalledSource source;
  source.db_path = kPackageDbPath;
  source.now = current_seconds();
  source.db_mod_time = modification_seconds(source.db_path);

  auto cache_path = prepare_cache_file_path(std::getenv("HOME"), std::getenv("XDG_CACHE_HOME"));
  if (!cache_path) {
    const std::string message = cache_path.error().display();
    if (command.form == OutputForm::kJson) write_stdout(json_stop_output(message));
    write_stderr(message + "\n");
    return std::nullopt;
  }
  source.cache_path = std::move(cache_path.value());
  return source;
}

// The report of this system: the installed list through the cache, each
// package looked up in the configured prtdirs.
Report build_system_report(const InstalledSource& source) {
  const InstalledPackages installed = load_installed_packages(source);
  write_stderr(installed_problems(installed));

  std::optional<std::string> ports_error;
  auto prtdirs = read_prtdirs(kPrtGetConfPath);
  // Every port is then N/A; the JSON line says why.
  if (!prtdirs) ports_error = ports_problem(prtdirs.error());
  PortRepositories repositories(prtdirs ? std::move(prtdirs).value() : std::vector<std::string>());
  return build_report(
      installed,
      [&repositories](std::string_view name) { return repositories.available_version(name); },
      std::move(ports_error));
}

// `dovi watch`: the line of the command's form, kept current.
int run_watch(const Command& command, const InstalledSource& source) {
  const WatchOutput output{
      [&command](const Report& report) { return print_output(report, command.form); },
      installed_problems, ports_problem};
  const WatchEnd end = watch_mode({source.db_path, source.cache_path, kPrtGetConfPath}, output);
  if (end.poll_error) return fail("Error waiting for changes: " + end.poll_error->description());
  return finish_print(end.write_error);
}

int run(int argc, char** argv) {
  ignore_file_size_signal();  // a cache write past `ulimit -f` fails and is reported
  const Command command = parse_command_line(argc, argv);
  // These are answered before anything is read or created.
  switch (command.mode) {
    case Mode::kHelp: return finish_print(write_stdout(kHelp));
    case Mode::kVersion: return finish_print(write_stdout("dovi " DOVI_VERSION "\n"));
    case Mode::kInvalidWatchOption: return fail("Usage: dovi watch [-i|--icon|-j|--json]");
    default: break;
  }

  const std::optional<InstalledSource> source = prepare_installed_source(command);
  if (!source) return kStop;
  if (command.mode == Mode::kWatch) return run_watch(command, *source);
  const Report report = build_system_report(*source);

  switch (command.mode) {
    case Mode::kPrint: return finish_print(print_mode(report, command.form));
    case Mode::kNotify: return finish_notify(notify_mode(report));
    case Mode::kNoMode: return fail("Usage: dovi [notify|print]");
    default: return fail("Invalid mode: " + command.mode_argument + ". Use 'notify' or 'print'.");
  }
}

}  // namespace
}  // namespace dovi

int main(int argc, char** argv) {
  try {
    return dovi::run(argc, argv);
  } catch (const std::exception& error) {
    // Only exhaustion (bad_alloc and the like) can get here; end with a
    // message rather than an abort.
    dovi::write_stderr(std::string("Error: ") + error.what() + "\n");
    return 1;
  }
}
