#include "main/print_mode.h"

#include <unistd.h>

#include "main/json_output.h"
#include "main/report_table.h"
#include "util/output.h"

namespace dovi {

std::string print_output(const Report& report, OutputForm form, bool terminal) {
  switch (form) {
    case OutputForm::kLong: {
      std::string table;
      for (const std::string& line : terminal ? shown_report_lines(report) : report_lines(report)) {
        table.append(line).push_back('\n');
      }
      return table;
    }
    case OutputForm::kJson:
      return json_output(report);
    case OutputForm::kIcon:
      return "\xF3\xB0\x9A\xB0 " + std::to_string(report.rows.size()) + "\n";
    case OutputForm::kCount:
      break;
  }
  return std::to_string(report.rows.size()) + "\n";
}

std::optional<IoError> print_mode(const Report& report, OutputForm form) {
  // Names and versions come from files anyone may have written; a terminal
  // must not take their control characters as commands.
  return write_stdout(print_output(report, form, ::isatty(STDOUT_FILENO) == 1));
}

}  // namespace dovi
