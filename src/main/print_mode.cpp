#include "main/print_mode.h"

#include "util/output.h"

namespace dovi {

std::string print_output(const std::vector<std::string>& report_lines,
                         const std::optional<std::string>& option) {
  const std::string count = std::to_string(report_lines.empty() ? 0 : report_lines.size() - 1);
  if (option == "-i" || option == "--icon") return "\xF3\xB0\x9A\xB0 " + count + "\n";
  if (option == "-l" || option == "--long") {
    std::string table;
    for (const std::string& line : report_lines) table.append(line).push_back('\n');
    return table;
  }
  return count + "\n";
}

void print_mode(std::vector<std::string> report_lines, const std::optional<std::string>& option) {
  write_stdout(print_output(report_lines, option));
}

}  // namespace dovi
