// The report of this system, as every mode takes it: which files are read,
// the prtdirs that prt-get.conf names (or the sentence why none could be
// read), and the lookup of each installed package over them. print and
// notify build it once; the watch keeps it current from the same parts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "installed/installed_packages.h"
#include "report/report.h"

namespace dovi {

/// The files a report of this system is made from.
inline constexpr const char* kPackageDbPath = "/var/lib/pkg/db";
inline constexpr const char* kPrtGetConfPath = "/etc/prt-get.conf";

/// The files a report depends on: kPackageDbPath and kPrtGetConfPath for
/// this system, and the cache file.
struct ReportSources {
  std::string db_path;     ///< the package database
  std::string cache_path;  ///< the cache file, its directory present
  std::string conf_path;   ///< prt-get.conf
};

/// The sources of this system's report, with the cache file `cache_path`.
ReportSources system_report_sources(std::string cache_path);

/// The prtdirs of prt-get.conf in search order, or, when it could not be
/// read, none and the report's ports error: "Cannot read <path>: …".
struct PortsConf {
  std::vector<std::string> prtdirs;
  std::optional<std::string> problem;
};

/// The configuration at `conf_path`, read with read_prtdirs.
PortsConf read_ports_conf(const std::string& conf_path);

/// The report from `source` (the installed list through the cache) and
/// kPrtGetConfPath, each package looked up in the prtdirs by their
/// listings, for a mode that runs once. What went wrong with the installed
/// list (installed_problems) is written to standard error before the lookup.
Report build_system_report(const InstalledSource& source);

}  // namespace dovi
