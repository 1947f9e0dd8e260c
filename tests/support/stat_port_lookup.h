// The port lookup's rule written out plainly, as the measure for the fast
// routes: the first prtdir for which a status call (following symbolic
// links) on "/" + value + "/" + name + "/Pkgfile" succeeds. Test code only.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovi {

inline std::optional<std::size_t> first_prtdir_with_pkgfile(const std::vector<std::string>& prtdirs,
                                                            std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != name.npos ||
      name.find('\0') != name.npos) {
    return std::nullopt;
  }
  for (std::size_t k = 0; k < prtdirs.size(); ++k) {
    const std::string& value = prtdirs[k];
    if (value.find('\0') != std::string::npos) continue;
    // An absolute value is used as it is: "//x" would be one byte longer
    // where a path's length matters.
    const std::string path =
        (value.starts_with('/') ? value : "/" + value) + "/" + std::string(name) + "/Pkgfile";
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return k;
  }
  return std::nullopt;
}

}  // namespace dovi
