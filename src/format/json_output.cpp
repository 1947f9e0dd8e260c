#include "format/json_output.h"

#include <nlohmann/json.hpp>

#include "format/markup.h"
#include "format/report_table.h"
#include "util/text.h"

namespace dovi {
namespace {

std::string json_line(std::size_t count, std::string_view state, std::string tooltip) {
  nlohmann::ordered_json line;
  line["text"] = std::to_string(count);
  line["alt"] = state;
  line["class"] = state;
  line["tooltip"] = std::move(tooltip);
  // Replacing bad bytes keeps the line whole whatever a file held.
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// A line for each prtdir that names no directory, after the table: why its
// ports are N/A. The value is quoted, as trailing blanks belong to it.
std::string missing_prtdir_lines(const Report& report) {
  std::string lines;
  for (const std::string& value : report.missing_prtdirs)
    lines += "\nprtdir \"" + escape_markup(replace_control_chars(value)) + "\" is not a directory";
  return lines;
}

}  // namespace

std::string json_output(const Report& report) {
  const std::size_t count = report.rows.size();
  if (report.installed_error)
    return json_line(count, "error", escape_markup(*report.installed_error));
  std::string tooltip = "<tt>" + escape_markup(join_lines(report_lines_controls_replaced(report))) +
                        "</tt>" + missing_prtdir_lines(report);
  if (report.ports_error)
    return json_line(count, "error", escape_markup(*report.ports_error) + "\n" + tooltip);
  return json_line(count, count > 0 ? "updates" : "none", std::move(tooltip));
}

std::string json_stop_output(std::string_view message) {
  return json_line(0, "error", escape_markup(message));
}

}  // namespace dovi
