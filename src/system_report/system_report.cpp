/*
 * Builds the report in one pass: the installed list is loaded and its problems written out, the
 * prtdirs are read, and a callback turns each port found into a row. An unreadable configuration
 * does not stop the run, which goes on without prtdirs and carries the problem in the report.
 */
#include "system_report/system_report.h"

#include <utility>

#include "format/problems.h"
#include "ports/port_lookup.h"
#include "ports/prt_get_conf.h"
#include "util/output.h"

namespace dovi {

ReportSources system_report_sources(std::string cache_path) {
  return {kPackageDbPath, std::move(cache_path), kPrtGetConfPath};
}

PortsConf read_ports_conf(const std::string& conf_path) {
  auto prtdirs = read_prtdirs(conf_path);
  // Without prtdirs every port is N/A, and the problem says why.
  if (!prtdirs) return {{}, ports_problem(conf_path, prtdirs.error())};
  return {std::move(prtdirs).value(), std::nullopt};
}

Report build_system_report(const InstalledSource& source) {
  const InstalledListLoad installed = load_installed_packages(source);
  write_stderr(installed_problems(installed));
  PortsConf conf = read_ports_conf(kPrtGetConfPath);
  PortLookup lookup(std::move(conf.prtdirs));
  ReportRows rows;
  // The index i ties a result to its package; rows come out in the order of these calls.
  lookup.find_ports(installed.packages, [&rows, &installed](std::size_t i, FoundPort found) {
    add_report_row(rows, installed.packages[i], std::move(found.version));
  });
  Report report = build_report(installed, std::move(rows), std::move(conf.problem));
  report.missing_prtdirs = lookup.prtdirs_naming_no_directory();
  return report;
}

}  // namespace dovi
