/*
 * Checks port names and builds port paths by joining strings, without touching the file system.
 */
#include "ports/port_dir.h"

#include <cstring>

namespace dovi {

bool is_port_name(std::string_view name) {
  // The empty test comes first, so memchr is never handed the null data() of a default
  // string_view.
  return !name.empty() && name != "." && name != ".." &&
         std::memchr(name.data(), '/', name.size()) == nullptr &&
         std::memchr(name.data(), '\0', name.size()) == nullptr;
}

std::string port_dir(std::string_view prtdir, std::string_view name) {
  const bool absolute = !prtdir.empty() && prtdir.front() == '/';
  std::string dir;
  dir.reserve(prtdir.size() + name.size() + 2);
  if (!absolute) dir.push_back('/');
  dir.append(prtdir).append("/").append(name);
  return dir;
}

std::string prtdir_directory(std::string_view prtdir) {
  // An empty value gives "//" here, which the loop cuts to "/" and no further.
  std::string dir = port_dir(prtdir, "");
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

}  // namespace dovi
