#include "report/report.h"

#include <utility>

namespace dovi {

std::string_view shown_installed_version(const ReportRow& row) {
  return row.installed ? std::string_view(*row.installed) : kUnknownVersion;
}

std::string_view shown_available_version(const ReportRow& row) {
  return row.available ? std::string_view(*row.available) : kNotAvailable;
}

ReportRows report_rows(const InstalledPackageList& packages,
                       const AvailableVersionLookup& available_version) {
  ReportRows rows;
  for (const InstalledPackage& package : packages) {
    std::optional<std::string> available = available_version(package.name);
    const std::string_view shown_installed = package.version ? *package.version : kUnknownVersion;
    const std::string_view shown_available = available ? *available : kNotAvailable;
    if (shown_installed != shown_available) {
      rows.push_back({package.name, package.version, std::move(available)});
    }
  }
  return rows;
}

Report build_report(const InstalledPackages& installed,
                    const AvailableVersionLookup& available_version,
                    std::optional<std::string> ports_error) {
  Report report{report_rows(installed.packages, available_version), std::nullopt,
                std::move(ports_error)};
  if (installed.fetch_error) report.installed_error = installed.fetch_error->display();
  return report;
}

}  // namespace dovi
