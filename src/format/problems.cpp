/*
 * Words the errors met while loading, taking each reason from the error's own display text.
 */
#include "format/problems.h"

namespace dovi {

std::string installed_problems(const InstalledListLoad& installed) {
  std::string text;
  if (installed.fetch_error)
    text += "Error fetching installed packages: " + installed.fetch_error->display_text() + "\n";
  if (installed.cache_write_error)
    text += "Error writing cache file: " + installed.cache_write_error->display_text() + "\n";
  return text;
}

// Unlike the lines of installed_problems, this text has no line feed at its end.
std::string ports_problem(std::string_view conf_path, const IoError& conf_error) {
  return "Cannot read " + std::string(conf_path) + ": " + conf_error.display_text();
}

}  // namespace dovi
