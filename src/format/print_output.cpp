/*
 * Picks the writer for the requested form and returns its text, for a finished report or for a run
 * that stopped early.
 */
#include "format/print_output.h"

#include "format/json_output.h"
#include "format/metrics.h"
#include "format/report_table.h"

namespace dovi {

std::string print_output(const Report& report, OutputForm form, bool terminal,
                         std::optional<std::uint64_t> checked_at) {
  switch (form) {
    case OutputForm::kLong: {
      std::string table;
      // Only the table depends on `terminal`. The chosen vector is a temporary that the loop keeps
      // alive until it ends.
      for (const std::string& line :
           terminal ? report_lines_controls_replaced(report) : report_lines(report)) {
        table.append(line).push_back('\n');
      }
      return table;
    }
    case OutputForm::kJson:
      return json_output(report);
    case OutputForm::kMetrics:
      return metrics_output(report, checked_at);
    case OutputForm::kIcon:
      return "\xF3\xB0\x9A\xB0 " + std::to_string(report.rows.size()) + "\n";
    case OutputForm::kCount:
      break;
  }
  // kCount breaks out to here. With no default label, a compiler can warn about a form that has no
  // case.
  return std::to_string(report.rows.size()) + "\n";
}

std::string print_stop_output(OutputForm form, const std::string& message,
                              std::optional<std::uint64_t> checked_at) {
  if (form == OutputForm::kJson) return json_stop_output(message);
  if (form == OutputForm::kMetrics) return metrics_stop_output(checked_at);
  return {};
}

}  // namespace dovi
