/*
 * Lays out the update report in text columns and picks the packages that belong in it.
 * append_package_lines asks the caller's lookup about each installed package and passes those
 * whose versions differ to format_report_line, which also makes the header.
 */
#include "main/report.h"

#include "util/text.h"

namespace dovi {
namespace {

void append_field(std::string& line, std::string_view value, std::size_t width) {
  line.append(value);
  const std::size_t chars = count_chars(value);
  // The test keeps the unsigned width - chars from wrapping when the value is longer than its
  // column.
  if (chars < width) line.append(width - chars, ' ');
}

}  // namespace

std::string format_report_line(std::string_view port, std::string_view version,
                               std::string_view available) {
  std::string line;
  line.reserve(52);
  append_field(line, port, 20);
  line.push_back(' ');
  append_field(line, version, 15);
  line.push_back(' ');
  append_field(line, available, 15);
  return line;
}

const std::string& report_header() {
  static const std::string header = format_report_line("Port", "Version", "Available");
  return header;
}

void append_package_lines(const InstalledPackageList& packages,
                          const AvailableVersionLookup& available_version,
                          std::vector<std::string>& lines) {
  for (const InstalledPackage& package : packages) {
    const std::string available = available_version(package.name).value_or("N/A");
    // With no version and an available text of "unknown", both sides are equal and the package
    // gets no line.
    const std::string_view shown = package.version ? std::string_view(*package.version) : "unknown";
    if (shown != available) lines.push_back(format_report_line(package.name, shown, available));
  }
}

}  // namespace dovi
