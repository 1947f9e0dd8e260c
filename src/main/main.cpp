// dovi: reports installed CRUX packages whose version differs from the one
// in the local ports tree.
//
// The report is built completely before the command line is looked at; the
// mode then takes it over.

#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "main/notify_mode.h"
#include "main/print_mode.h"
#include "main/report.h"
#include "main/run_error.h"
#include "ports/installed_packages.h"
#include "ports/prt_get_conf.h"
#include "util/output.h"

namespace dovi {
namespace {

class LockError : public RunError {
 public:
  explicit LockError(std::string what) : what_(std::move(what)) {}
  std::string debug_form() const override { return "LockError(\"" + what_ + "\")"; }

 private:
  std::string what_;
};

[[noreturn]] void exit_with_message(const std::string& message) {
  write_stderr(message + "\n");
  std::exit(1);
}

RunResult run(int argc, char** argv) {
  std::vector<std::string> report_lines{report_header()};
  {
    std::optional<InstalledPackages::Guard> packages;
    try {
      packages.emplace(INSTALLED_PACKAGES.lock());
    } catch (const std::system_error& error) {
      write_stderr(std::string("Could not acquire the lock: ") + error.what() + "\n");
      return std::make_unique<LockError>(error.what());
    }
    PortRepositories repositories;
    repositories.expect_lookups((*packages)->size());
    append_package_lines(
        **packages,
        [&repositories](std::string_view name) { return repositories.available_version(name); },
        report_lines);
  }

  if (argc < 2) exit_with_message("Usage: dovi [notify|print]");
  const std::string mode = argv[1];
  if (mode == "notify" || mode == "n") return notify_mode(std::move(report_lines));
  if (mode == "print" || mode == "p") {
    std::optional<std::string> option;
    if (argc > 2) option = argv[2];
    print_mode(std::move(report_lines), option);
    return nullptr;
  }
  exit_with_message("Invalid mode: " + mode + ". Use 'notify' or 'print'.");
}

}  // namespace
}  // namespace dovi

int main(int argc, char** argv) {
  dovi::RunResult result;
  try {
    result = dovi::run(argc, argv);
  } catch (const std::exception& error) {
    // Only exhaustion (bad_alloc and the like) can get here; end with a
    // message rather than an abort.
    dovi::write_stderr(std::string("Error: ") + error.what() + "\n");
    return 1;
  }
  if (!result) return 0;
  dovi::write_stderr("Error: " + result->debug_form() + "\n");
  result.reset();  // releases what the error owns, after its line is written
  return 1;
}
