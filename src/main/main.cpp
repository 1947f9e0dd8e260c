// dovi: reports installed CRUX packages whose version differs from the one
// in the local ports tree.
//
// main owns the run: it parses the command line, reads the environment
// once and passes plain values down, dispatches to the mode, writes every
// "Error: " line and picks the exit status. --help, --version and the watch
// are dispatched before anything is read; the other modes take the report
// of this system, built once.

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "cache/cache_path.h"
#include "format/metrics.h"
#include "format/print_output.h"
#include "installed/installed_packages.h"
#include "main/command_line.h"
#include "main/print_mode.h"
#include "notify/gio.h"
#include "notify/notification_watch.h"
#include "notify/notify_mode.h"
#include "report/report.h"
#include "system_report/system_report.h"
#include "util/file.h"
#include "util/output.h"
#include "util/process.h"
#include "util/standard_streams.h"
#include "util/times.h"
#include "watch/line_sink.h"
#include "watch/metrics_file_sink.h"
#include "watch/watch_mode.h"

namespace dovi {
namespace {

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
  if (write_error->code() == EPIPE) return kFailure;
  return fail("Error writing to standard output: " + write_error->display_text());
}

// A notification that libnotify cannot be trusted with stays referenced
// here until the process has ended (volatile, so the store is made).
NotifyNotification* volatile untrusted_notification = nullptr;

int finish_notify(std::optional<NotifyFailure> failure) {
  if (!failure) return 0;
  if (auto* broken = std::get_if<LibnotifyBroken>(&*failure)) {
    untrusted_notification = broken->notification;
    write_stderr(broken->display_text() + "\n");
    return kStop;
  }
  NotifyError& error = std::get<NotifyError>(*failure);
  write_stderr("Error: " + error.display_text() + "\n");
  error.record.reset();  // freed after its line is written
  return kFailure;
}

constexpr const char* kWatchUsage =
    "Usage: dovi watch [-i|--icon|-j|--json|--notify|--metrics FILE]";

// `dovi --help`: the modes and options, where the cache lives, and where to
// read more.
constexpr const char* kHelp =
    "Usage: dovi print|p [-i|--icon|-l|--long|-j|--json|-m|--metrics]\n"
    "       dovi watch [-i|--icon|-j|--json|--notify|--metrics FILE]\n"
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
    "    -m, --metrics the report in the Prometheus text format, for the textfile\n"
    "                  collector of node_exporter\n"
    "  watch           the line of print (or print -i, print -j), then a new one\n"
    "                  whenever the package database, prt-get.conf or a Pkgfile\n"
    "                  changes it; runs until its reader or a signal ends it;\n"
    "                  a closed standard output ends it with print's error, a\n"
    "                  closed standard error loses only the messages\n"
    "    -i, --icon    the number behind an icon glyph\n"
    "    -j, --json    the line of JSON for waybar\n"
    "    --notify      no line: the report as a desktop notification at the start,\n"
    "                  and again whenever a package is gained; a server that\n"
    "                  does not answer within 5 seconds is a failed show, and\n"
    "                  the next change tries again\n"
    "    --metrics FILE  no line: FILE kept holding the report's metrics for\n"
    "                  Prometheus (node_exporter's textfile collector), written\n"
    "                  again every 60 seconds while nothing changes\n"
    "  notify, n       the report as one desktop notification\n"
    "  --help, -h      this text\n"
    "  --version, -V   the version\n"
    "\n"
    "The list of installed packages is cached in $XDG_CACHE_HOME/dovi.json, or in\n"
    "~/.cache/dovi.json when XDG_CACHE_HOME is not an absolute path.\n"
    "See man dovi for the details.\n";

// The cache file's path, its directory created. Nothing when it cannot be
// resolved: its message is written (for the JSON and metrics forms after
// their error state, and the metrics file of the watch is given it) and the
// run must stop.
std::optional<std::string> prepare_cache_path(const Command& command) {
  auto cache_path = prepare_cache_file_path(std::getenv("HOME"), std::getenv("XDG_CACHE_HOME"));
  if (!cache_path) {
    const std::string message = cache_path.error().display_text();
    // Without the clock the metrics leave out the time of the check.
    const std::optional<std::uint64_t> now = current_seconds().value_or(std::nullopt);
    // Both writes are dropped: the run stops with the message either way.
    if (const std::string stop = print_stop_output(command.form, message, now); !stop.empty()) {
      (void)write_stdout(stop);
    }
    if (command.watch_target == WatchTarget::kMetricsFile) {
      (void)replace_file(command.metrics_file, metrics_stop_output(now), kMetricsFileMode);
    }
    write_stderr(message + "\n");
    return std::nullopt;
  }
  return std::move(cache_path.value());
}

// A watch ended by a failed poll says so; any other end is the sink's.
std::optional<int> finish_failed_wait(const std::optional<WatchFailure>& failure) {
  if (!failure || failure->step != WatchFailure::Step::kWait) return std::nullopt;
  return fail("Error waiting for changes: " + failure->display_text());
}

// The end of a watch that writes no line: a signal, or a failed poll.
int finish_sink_watch(const std::optional<WatchFailure>& failure) {
  if (auto status = finish_failed_wait(failure)) return *status;
  if (!failure) return 0;
  return fail("Error: " + failure->display_text());
}

// `dovi watch --notify`: libnotify is loaded and initialised, and GIO
// loaded, before anything is read; libnotify's failure there ends the run
// as in the notify mode.
int run_notification_watch(const Command& command) {
  Result<Libnotify, NotifyError> lib = start_libnotify();
  if (!lib) return finish_notify(std::move(lib).error());
  const Result<Gio, LibnotifyLoadError> gio = load_gio();
  if (!gio) return fail("Error: " + gio.error().display_text());
  const std::optional<std::string> cache_path = prepare_cache_path(command);
  if (!cache_path) return kStop;
  auto failure = notification_watch(system_report_sources(*cache_path), lib.value(), gio.value());
  if (!failure) return 0;
  if (auto* broken = std::get_if<LibnotifyBroken>(&*failure)) {
    return finish_notify(NotifyFailure{std::move(*broken)});
  }
  return finish_sink_watch(std::get<WatchFailure>(*failure));
}

// `dovi watch --metrics FILE`: a directory that cannot take the file ends
// the run before anything is read; a cache path that cannot be set up
// leaves the file saying so.
int run_metrics_watch(const Command& command) {
  if (auto error = check_replaceable(command.metrics_file)) {
    return fail("Error: Cannot write the metrics file " + command.metrics_file + ": " +
                error->display_text());
  }
  const std::optional<std::string> cache_path = prepare_cache_path(command);
  if (!cache_path) return kStop;
  MetricsFileSink sink(command.metrics_file);
  return finish_sink_watch(watch_mode(system_report_sources(*cache_path), sink));
}

// `dovi watch`: the report kept current, into the sink the command names.
int run_watch(const Command& command) {
  switch (command.watch_target) {
    case WatchTarget::kNotification:
      return run_notification_watch(command);
    case WatchTarget::kMetricsFile:
      return run_metrics_watch(command);
    default:
      break;
  }
  const std::optional<std::string> cache_path = prepare_cache_path(command);
  if (!cache_path) return kStop;
  LineSink sink(command.form);
  const std::optional<WatchFailure> failure = watch_mode(system_report_sources(*cache_path), sink);
  if (auto status = finish_failed_wait(failure)) return *status;
  return finish_print(failure ? std::optional(failure->error) : std::nullopt);
}

int run(int argc, char** argv) {
  // A closed standard stream keeps its number, so that no file is written
  // in its place and a write to it fails as print's does.
  hold_standard_descriptors();
  ignore_file_size_signal();  // a cache write past `ulimit -f` fails and is reported
  const Command command = parse_command_line(argc, argv);
  // These are answered before anything is read or created.
  switch (command.mode) {
    case Mode::kHelp:
      return finish_print(write_stdout(kHelp));
    case Mode::kVersion:
      return finish_print(write_stdout("dovi " DOVI_VERSION "\n"));
    case Mode::kInvalidWatchOption:
      return fail(kWatchUsage);
    case Mode::kWatch:
      return run_watch(command);
    default:
      break;
  }

  const std::optional<std::string> cache_path = prepare_cache_path(command);
  if (!cache_path) return kStop;
  const InstalledSource source = installed_source_now(kPackageDbPath, *cache_path);
  const Report report = build_system_report(source);

  switch (command.mode) {
    case Mode::kPrint:
      return finish_print(print_mode(report, command.form, source.now));
    case Mode::kNotify:
      return finish_notify(notify_mode(report));
    case Mode::kNoMode:
      return fail("Usage: dovi [notify|print]");
    default:
      return fail("Invalid mode: " + command.mode_argument + ". Use 'notify' or 'print'.");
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
