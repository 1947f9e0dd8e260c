#include "main/print_mode.h"

#include <unistd.h>

#include "main/json_output.h"
#include "main/report_table.h"
#include "util/output.h"
#include "util/text.h"

namespace dovi {

std::string print_output(const Report& report, const std::optional<std::string>& option,
                         bool terminal) {
  if (option == "-l" || option == "--long") {
    std::string table;
    for (const std::string& line : report_lines(report)) {
      table.append(terminal ? replace_control_chars(line) : line).push_back('\n');
    }
    return table;
  }
  if (option == "-j" || option == "--json")
    return json_output(report.rows.size(), report_lines(report), report.installed_error);
  const std::string count = std::to_string(report.rows.size());
  if (option == "-i" || option == "--icon") return "\xF3\xB0\x9A\xB0 " + count + "\n";
  return count + "\n";
}

std::optional<IoError> print_mode(const Report& report, const std::optional<std::string>& option) {
  // Names and versions come from files anyone may have written; a terminal
  // must not take their control characters as commands.
  return write_stdout(print_output(report, option, ::isatty(STDOUT_FILENO) == 1));
}

}  // namespace dovi
