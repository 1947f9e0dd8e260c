// Whether this process may pass through a directory: open the entries
// below it by path, which needs search (x) permission alone, where
// listing it or watching it with inotify needs read permission.
//
// System calls: faccessat(2) with the effective ids.
#pragma once

#include <string>

namespace dovi {

/// Whether the entries below directory `path` can be reached by path.
bool may_search_directory(const std::string& path);

}  // namespace dovi
