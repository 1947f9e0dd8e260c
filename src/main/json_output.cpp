/*
 * Builds the one-line JSON object for a status bar from a row count, the table's lines and an
 * optional error, which takes the place of the table and sets the state.
 */
#include "main/json_output.h"

#include <nlohmann/json.hpp>

#include "util/text.h"

namespace dovi {

std::string escape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input, so the & of an entity just written is not escaped again: "<&" gives
  // "&lt;&amp;".
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string json_output(std::size_t count, const std::vector<std::string>& table_lines,
                        const std::optional<std::string>& list_error) {
  std::string state;
  std::string tooltip;
  if (list_error) {
    state = "error";
    tooltip = escape_markup(*list_error);
  } else {
    state = count > 0 ? "updates" : "none";
    tooltip = "<tt>" + escape_markup(join_lines(table_lines)) + "</tt>";
  }
  // The ordered type keeps the keys as inserted; the plain json type would sort them.
  nlohmann::ordered_json line;
  line["text"] = std::to_string(count);
  line["alt"] = state;
  line["class"] = state;
  line["tooltip"] = std::move(tooltip);
  // Replacing bad bytes keeps the line whole whatever a file held.
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace dovi
