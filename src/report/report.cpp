/*
 * Joins each installed package with the caller's lookup and keeps textual differences, so an older
 * available version makes a row too.
 */
#include "report/report.h"

#include <utility>

namespace dovi {

ReportRows report_rows(const InstalledPackageList& packages,
                       const AvailableVersionLookup& available_version) {
  ReportRows rows;
  for (const InstalledPackage& package : packages) {
    std::string available = available_version(package.name).value_or("N/A");
    // A view spares packages without a row the copy; with neither version known, "unknown" against
    // "N/A" still makes a row.
    const std::string_view shown = package.version ? std::string_view(*package.version) : "unknown";
    if (shown != available) rows.push_back({package.name, std::string(shown), std::move(available)});
  }
  return rows;
}

Report build_report(const InstalledPackages& installed,
                    const AvailableVersionLookup& available_version,
                    std::optional<std::string> ports_error) {
  Report report{report_rows(installed.packages, available_version), std::nullopt,
                std::move(ports_error)};
  // Neither error stops the rows from being built.
  if (installed.fetch_error) report.installed_error = installed.fetch_error->display();
  return report;
}

}  // namespace dovi
