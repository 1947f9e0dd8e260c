// Text for readers of Pango markup: the JSON tooltip and a notification
// body that the server renders as markup.
#pragma once

#include <string>
#include <string_view>

namespace dovi {

/// `text` with "&", "<" and ">" written as the entities "&amp;", "&lt;" and
/// "&gt;", so that no name or version reads as markup.
std::string escape_markup(std::string_view text);

}  // namespace dovi
