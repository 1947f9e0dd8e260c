/*
 * Lays a report out in three filled columns, the header going through the same formatter as the
 * rows so that they line up.
 */
#include "format/report_table.h"

#include "util/text.h"

namespace dovi {
namespace {

void append_field(std::string& line, std::string_view value, std::size_t width) {
  line.append(value);
  const std::size_t chars = count_chars(value);
  // The check keeps the unsigned subtraction from wrapping around for a longer value. "café" is
  // five bytes but four characters, so it gets 16 spaces in a column of 20.
  if (chars < width) line.append(width - chars, ' ');
}

}  // namespace

std::string format_report_line(std::string_view port, std::string_view version,
                               std::string_view available) {
  std::string line;
  // 20 + 1 + 15 + 1 + 15 = 52; longer or multi-byte values make the string grow.
  line.reserve(52);
  append_field(line, port, 20);
  line.push_back(' ');
  append_field(line, version, 15);
  line.push_back(' ');
  append_field(line, available, 15);
  return line;
}

std::vector<std::string> report_lines(const Report& report) {
  std::vector<std::string> lines;
  lines.reserve(report.rows.size() + 1);
  lines.push_back(format_report_line("Port", "Version", "Available"));
  for (const ReportRow& row : report.rows) {
    lines.push_back(
        format_report_line(row.name, shown_installed_version(row), shown_available_version(row)));
  }
  return lines;
}

std::vector<std::string> report_lines_controls_replaced(const Report& report) {
  std::vector<std::string> lines = report_lines(report);
  for (std::string& line : lines) line = replace_control_chars(line);
  return lines;
}

}  // namespace dovi
