/*
 * Builds the Prometheus text as one string. Both public functions hand rows, failure flags,
 * missing prtdirs and a time to the same builder, so a finished check and a stopped one write the
 * same families in the same order. Label text goes through metrics_label_value, which cuts it into
 * runs of valid UTF-8 and has append_escaped write each run.
 */
#include "format/metrics.h"

#include <unordered_set>

#include "util/text.h"

namespace dovi {
namespace {

// metrics_output fills the first two flags by position, so their order must stay; a flag that is
// not given is false.
struct Failed {
  bool database = false;
  bool prt_get_conf = false;
  bool cache_path = false;
};

// Name and help go in unescaped, so neither may hold a line feed, which would break the comment
// line.
void append_family(std::string& out, std::string_view name, std::string_view help) {
  out.append("# HELP ").append(name).append(" ").append(help).append("\n");
  out.append("# TYPE ").append(name).append(" gauge\n");
}

std::string metrics(const ReportRows& rows, Failed failed,
                    const std::vector<std::string>& missing_prtdirs,
                    std::optional<std::uint64_t> checked_at) {
  std::string out;
  append_family(out, "dovi_updates_pending",
                "Installed packages whose version differs from the ports tree.");
  out.append("dovi_updates_pending ").append(std::to_string(rows.size())).append("\n");

  append_family(out, "dovi_update_info",
                "An installed package whose version differs from the ports tree, "
                "with its installed and available version.");
  std::unordered_set<std::string> written;
  for (const ReportRow& row : rows) {
    std::string labels = "{package=\"" + metrics_label_value(row.name) + "\",installed=\"" +
                         metrics_label_value(shown_installed_version(row)) + "\",available=\"" +
                         metrics_label_value(shown_available_version(row)) + "\"}";
    // Compared after escaping, since different names can turn equal there: "a\x01" and "a\x02"
    // both become "a?".
    if (!written.insert(labels).second) continue;
    out.append("dovi_update_info").append(labels).append(" 1\n");
  }

  append_family(out, "dovi_error",
                "1 when the last check could not read the source named by reason, else 0.");
  const std::pair<std::string_view, bool> reasons[] = {
      {"database", failed.database},
      {"prt_get_conf", failed.prt_get_conf},
      {"cache_path", failed.cache_path},
  };
  for (const auto& [reason, is_failed] : reasons) {
    out.append("dovi_error{reason=\"").append(reason).append("\"} ").append(is_failed ? "1" : "0");
    out.push_back('\n');
  }

  append_family(out, "dovi_prtdir_missing",
                "1 for each prtdir of prt-get.conf that is not a directory, "
                "so that no port is found there.");
  std::unordered_set<std::string> prtdirs_written;
  for (const std::string& value : missing_prtdirs) {
    std::string label = metrics_label_value(value);
    if (!prtdirs_written.insert(label).second) continue;
    out.append("dovi_prtdir_missing{prtdir=\"").append(label).append("\"} 1\n");
  }

  append_family(out, "dovi_last_check_timestamp_seconds",
                "When the last check ran, in seconds since the Unix epoch.");
  // The family's head is already written, so without a time only its sample line is left out.
  if (checked_at) {
    out.append("dovi_last_check_timestamp_seconds ")
        .append(std::to_string(*checked_at))
        .append("\n");
  }
  return out;
}

// `text`, valid UTF-8, with the escapes of a label value; a line feed is
// escaped before the other control characters become "?".
void append_escaped(std::string& value, std::string_view text) {
  // Each turn handles the text up to the next line feed: "a\nb" writes a and an escaped line feed,
  // then b, and stops. A line feed at the very end leaves an empty rest for a last turn that adds
  // nothing.
  for (;;) {
    const std::size_t line_feed = text.find('\n');
    for (const char c : replace_control_chars(text.substr(0, line_feed))) {
      if (c == '\\' || c == '"') value.push_back('\\');
      value.push_back(c);
    }
    if (line_feed == std::string_view::npos) return;
    value += "\\n";
    text.remove_prefix(line_feed + 1);
  }
}

}  // namespace

std::string metrics_label_value(std::string_view text) {
  std::string value;
  value.reserve(text.size());
  for (;;) {
    const std::string_view valid = valid_utf8_prefix(text);
    append_escaped(value, valid);
    text.remove_prefix(valid.size());
    if (text.empty()) return value;
    value += "\xEF\xBF\xBD";  // U+FFFD for the byte that ends the valid text
    // Dropping one byte moves the loop on even when the valid run is empty. "bad\xFF" writes bad,
    // then U+FFFD, and the next turn returns on the empty rest.
    text.remove_prefix(1);
  }
}

std::string metrics_output(const Report& report, std::optional<std::uint64_t> checked_at) {
  return metrics(report.rows, {report.installed_error.has_value(), report.ports_error.has_value()},
                 report.missing_prtdirs, checked_at);
}

std::string metrics_stop_output(std::optional<std::uint64_t> checked_at) {
  // The count reads 0 here as it does for an empty report; only the cache_path error tells the two
  // apart.
  return metrics({}, {.cache_path = true}, {}, checked_at);
}

}  // namespace dovi
