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
#include "main/notify_mode.h"
#include "main/print_mode.h"
#include "ports/port_lookup.h"
#include "report/report.h"
#include "util/output.h"
#include "util/times.h"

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

int finish_notify(std::optional<NotifyFailure> failure) {
  if (!failure) return 0;
  if (failure->kind == NotifyFailure::Kind::kBrokenPromise) {
    write_stderr(failure->text + "\n");
    // The process ends here, while `failure` still holds the notification
    // that cannot be released.
    std::exit(kStop);
  }
  write_stderr("Error: " + failure->text + "\n");
  failure->owned.reset();  // releases what the error owns, after its line is written
  return kFailure;
}

// `dovi --help`: the modes and options, where the cache lives, and where to
// read more.
constexpr const char* kHelp =
    "Usage: dovi print|p [-i|--icon|-l|--long|-j|--json]\n"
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
    "  notify, n       the report as one desktop notification\n"
    "  --help, -h      this text\n"
    "  --version, -V   the version\n"
    "\n"
    "The list of installed packages is cached in $XDG_CACHE_HOME/dovi.json, or in\n"
    "~/.cache/dovi.json when XDG_CACHE_HOME is not an absolute path.\n"
    "See man dovi for the details.\n";

int run(int argc, char** argv) {
  ignore_file_size_signal();  // a cache write past `ulimit -f` fails and is reported
  // Help and version are answered before anything is read or created.
  if (argc >= 2) {
    const std::string_view first = argv[1];
    if (first == "--help" || first == "-h" || first == "help") return finish_print(write_stdout(kHelp));
    if (first == "--version" || first == "-V")
      return finish_print(write_stdout("dovi " DOVI_VERSION "\n"));
  }

  // The clock is read before the database time: a record is trusted only
  // when it was taken after the second in which the database last changed.
  InstalledSource source;
  source.db_path = kPackageDbPath;
  source.now = current_seconds();
  source.db_mod_time = modification_seconds(source.db_path);

  auto cache_path = prepare_cache_file_path(std::getenv("HOME"), std::getenv("XDG_CACHE_HOME"));
  if (auto* error = std::get_if<CachePathError>(&cache_path)) {
    write_stderr(error->display() + "\n");
    return kStop;
  }
  source.cache_path = std::move(std::get<std::string>(cache_path));

  const InstalledPackages installed = load_installed_packages(source);
  if (installed.fetch_error) {
    write_stderr("Error fetching installed packages: " + installed.fetch_error->display() + "\n");
  }
  if (installed.cache_write_error) {
    write_stderr("Error writing cache file: " + installed.cache_write_error->display() + "\n");
  }

  PortRepositories repositories(kPrtGetConfPath);
  repositories.expect_lookups(installed.packages.size());
  const Report report = build_report(
      installed,
      [&repositories](std::string_view name) { return repositories.available_version(name); });

  if (argc < 2) return fail("Usage: dovi [notify|print]");
  const std::string mode = argv[1];
  if (mode == "notify" || mode == "n") return finish_notify(notify_mode(report));
  if (mode == "print" || mode == "p") {
    std::optional<std::string> option;
    if (argc > 2) option = argv[2];
    return finish_print(print_mode(report, option));
  }
  return fail("Invalid mode: " + mode + ". Use 'notify' or 'print'.");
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
