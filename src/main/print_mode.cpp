#include "main/print_mode.h"

#include <unistd.h>

#include "util/output.h"
#include "util/text.h"

namespace dovi {

std::string print_output(const std::vector<std::string>& report_lines,
                         const std::optional<std::string>& option, bool terminal) {
  const std::string count = std::to_string(report_lines.empty() ? 0 : report_lines.size() - 1);
  if (option == "-i" || option == "--icon") return "\xF3\xB0\x9A\xB0 " + count + "\n";
  if (option == "-l" || option == "--long") {
    std::string table;
    for (const std::string& line : report_lines) {
      table.append(terminal ? replace_control_chars(line) : line).push_back('\n');
    }
    return table;
  }
  return count + "\n";
}

void print_mode(std::vector<std::string> report_lines, const std::optional<std::string>& option) {
  // Names and versions come from files anyone may have written; a terminal
  // must not take their control characters as commands.
  write_stdout(print_output(report_lines, option, ::isatty(STDOUT_FILENO) == 1));
}

}  // namespace dovi
