// The update report as data: a row for each installed package whose
// available version differs from the one it was installed at, and why the
// installed list or the ports could not be read.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installed/installed_packages.h"
#include "installed/package_list.h"

namespace dovi {

struct ReportRow {
  std::string name;
  std::optional<std::string> installed;  ///< the installed version, when the list has one
  std::optional<std::string> available;  ///< the port's version, when one is found

  bool operator==(const ReportRow&) const = default;
};

/// How a row shows a version it has not: "unknown" for the installed one,
/// "N/A" for the available one. The rows compare versions as so shown.
inline constexpr std::string_view kUnknownVersion = "unknown";
inline constexpr std::string_view kNotAvailable = "N/A";

/// The installed version of `row` as shown, kUnknownVersion when it has none.
std::string_view shown_installed_version(const ReportRow& row);

/// The available version of `row` as shown, kNotAvailable when it has none.
std::string_view shown_available_version(const ReportRow& row);

/// The rows of a report. A deque grows by blocks, without the copies and the
/// doubled peak of a vector, since the number of rows is known only at the end.
using ReportRows = std::deque<ReportRow>;

struct Report {
  ReportRows rows;
  /// Why the installed list could not be read ("IO error: …"); the rows are
  /// then empty.
  std::optional<std::string> installed_error;
  /// Why no port could be looked up (the configuration's read error); no
  /// row then has an available version.
  std::optional<std::string> ports_error;
  /// The prtdir values that name no directory, each once, in search order:
  /// no port is found there. This is no error.
  std::vector<std::string> missing_prtdirs;

  bool operator==(const Report&) const = default;
};

/// The available version of a port by package name; nothing when no port or
/// no version is found.
using AvailableVersionLookup = std::function<std::optional<std::string>(std::string_view name)>;

/// Adds the row of `package` to `rows` when its shown installed version
/// differs as text from the shown `available` (kNotAvailable when nothing).
void add_report_row(ReportRows& rows, const InstalledPackage& package,
                    std::optional<std::string> available);

/// A row for each package, in list order, whose shown installed version
/// differs as text from its shown available version (the lookup's, else
/// kNotAvailable).
ReportRows report_rows(const InstalledPackageList& packages,
                       const AvailableVersionLookup& available_version);

/// The report on the list of a run, looking up each package in turn;
/// `ports_error` is carried as it is.
Report build_report(const InstalledPackages& installed,
                    const AvailableVersionLookup& available_version,
                    std::optional<std::string> ports_error = std::nullopt);

/// The report on the list of a run from its rows, built with
/// add_report_row in list order; `ports_error` is carried as it is.
Report build_report(const InstalledPackages& installed, ReportRows rows,
                    std::optional<std::string> ports_error);

}  // namespace dovi
