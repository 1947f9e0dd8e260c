/*
 * Compares each installed package with the version a lookup finds and keeps those that differ as
 * rows of a Report. report_rows hands each answer to add_report_row, which decides; build_report
 * then adds the errors. A caller that has made its own rows uses the build_report that takes them.
 */
#include "report/report.h"

#include <utility>

namespace dovi {

std::string_view shown_installed_version(const ReportRow& row) {
  return row.installed ? std::string_view(*row.installed) : kUnknownVersion;
}

std::string_view shown_available_version(const ReportRow& row) {
  return row.available ? std::string_view(*row.available) : kNotAvailable;
}

void add_report_row(ReportRows& rows, const InstalledPackage& package,
                    std::optional<std::string> available) {
  // Missing versions become text before the comparison, so a package without a version and a port
  // at "unknown" count as equal and give no row.
  const std::string_view shown_installed = package.version ? *package.version : kUnknownVersion;
  const std::string_view shown_available = available ? *available : kNotAvailable;
  if (shown_installed != shown_available) {
    // The move comes after the comparison because shown_available views the string inside
    // available.
    rows.push_back({package.name, package.version, std::move(available)});
  }
}

ReportRows report_rows(const InstalledPackageList& packages,
                       const AvailableVersionLookup& available_version) {
  ReportRows rows;
  for (const InstalledPackage& package : packages) {
    add_report_row(rows, package, available_version(package.name));
  }
  return rows;
}

Report build_report(const InstalledPackages& installed, ReportRows rows,
                    std::optional<std::string> ports_error) {
  Report report{std::move(rows), std::nullopt, std::move(ports_error), {}};
  if (installed.fetch_error) report.installed_error = installed.fetch_error->display_text();
  return report;
}

Report build_report(const InstalledPackages& installed,
                    const AvailableVersionLookup& available_version,
                    std::optional<std::string> ports_error) {
  return build_report(installed, report_rows(installed.packages, available_version),
                      std::move(ports_error));
}

}  // namespace dovi
