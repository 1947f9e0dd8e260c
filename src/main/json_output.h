// The print mode's JSON line for status bars: the count, the state of the
// run as the bar's icon key and CSS class, and the report as a tooltip.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovi {

/// `text` with "&", "<" and ">" written as Pango markup entities.
std::string escape_markup(std::string_view text);

/// One line, a JSON object with the keys "text", "alt", "class" and
/// "tooltip" in this order, then a line feed. With `list_error` (why the
/// installed list could not be read) the state is "error" and the tooltip
/// that text; otherwise the state is "updates" when `count` is above 0, else
/// "none", and the tooltip is `table_lines` joined by line feeds in <tt>.
/// Invalid UTF-8 is written as U+FFFD.
std::string json_output(std::size_t count, const std::vector<std::string>& table_lines,
                        const std::optional<std::string>& list_error);

}  // namespace dovi
