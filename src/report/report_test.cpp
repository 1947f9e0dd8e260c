/*
 * Checks the report builders with fixed package lists and lambdas as lookups, so no package
 * database is read. One test covers which packages get a row; the other two cover how each error
 * reaches its own field of the report.
 */
#include "report/report.h"

#include <gtest/gtest.h>

#include <map>

namespace dovi {
namespace {

TEST(Report, RowsForEachDifferingPackageInListOrder) {
  // std::less<> lets find take the string_view as it is, without building a string.
  const std::map<std::string, std::string, std::less<>> ports{{"same", "1.0-1"},
                                                              {"newer", "2.0-1"},
                                                              {"older", "0.9-1"},
                                                              {"unversioned", "1.0-1"},
                                                              {"literal", "unknown"}};
  const AvailableVersionLookup lookup = [&](std::string_view name) -> std::optional<std::string> {
    const auto it = ports.find(name);
    if (it == ports.end()) return std::nullopt;
    return it->second;
  };
  // noport and shown-as-none are not in ports, so their available version shows as N/A. For
  // shown-as-none the installed text is N/A too, and for literal both sides read unknown, so
  // neither gives a row.
  const InstalledPackageList packages{{"same", "1.0-1"},
                                      {"newer", "1.0-1"},
                                      {"noport", "1.0-1"},
                                      {"older", "1.0-1"},
                                      {"unversioned", std::nullopt},
                                      {"literal", std::nullopt},
                                      {"shown-as-none", "N/A"}};
  // older has a row although 0.9-1 is below 1.0-1: versions are tested for difference, not ranked.
  const ReportRows expected{
      {"newer", "1.0-1", "2.0-1"},
      {"noport", "1.0-1", std::nullopt},
      {"older", "1.0-1", "0.9-1"},
      {"unversioned", std::nullopt, "1.0-1"},
  };
  EXPECT_EQ(report_rows(packages, lookup), expected);

  const Report report = build_report({packages, std::nullopt, std::nullopt}, lookup);
  EXPECT_EQ(report.rows, expected);
  EXPECT_EQ(report.installed_error, std::nullopt);
  EXPECT_EQ(report.ports_error, std::nullopt);
}

TEST(Report, CarriesWhyThePortsCouldNotBeLookedUp) {
  const Report report = build_report(
      {{{"bash", "5.2-1"}}, std::nullopt, std::nullopt},
      [](std::string_view) { return std::nullopt; }, "Cannot read x");
  // 5.2-1 differs from N/A, so the package is listed even when no port could be looked up.
  EXPECT_EQ(report.rows, (ReportRows{{"bash", "5.2-1", std::nullopt}}));
  EXPECT_EQ(report.installed_error, std::nullopt);
  EXPECT_EQ(report.ports_error, "Cannot read x");
}

TEST(Report, CarriesWhyTheInstalledListCouldNotBeRead) {
  const InstalledListLoad failed{
      {}, CacheError{CacheError::Kind::Io, "No such file or directory (os error 2)"}, std::nullopt};
  const Report report = build_report(failed, [](std::string_view) { return std::nullopt; });
  EXPECT_TRUE(report.rows.empty());
  EXPECT_EQ(report.installed_error, "IO error: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace dovi
