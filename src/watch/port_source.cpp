/*
 * Searches the prtdirs in list order, turning prtdir values into absolute paths, and reads a
 * version only where the port was found.
 */
#include "watch/port_source.h"

#include <fcntl.h>

#include "ports/pkgfile.h"
#include "ports/port_lookup.h"

namespace dovi {

FoundPort find_port(const std::vector<std::string>& prtdirs, std::string_view name,
                    BoundedReader& reader) {
  for (std::size_t i = 0; i < prtdirs.size(); ++i) {
    if (!find_port_dir({prtdirs[i]}, name)) continue;
    // The first hit ends the search even when no version can be read, so later prtdirs are not
    // tried.
    return {i, read_port_version(port_directory(prtdirs[i], name), reader)};
  }
  return {};
}

std::string port_directory(std::string_view prtdir, std::string_view name) {
  std::string dir;
  // A relative value is taken from the root: "ports/core" with "vim" gives "/ports/core/vim".
  if (prtdir.empty() || prtdir.front() != '/') dir.push_back('/');
  dir.append(prtdir).append("/").append(name);
  return dir;
}

std::string prtdir_directory(std::string_view prtdir) {
  std::string dir;
  if (prtdir.empty() || prtdir.front() != '/') dir.push_back('/');
  dir.append(prtdir);
  return dir;
}

std::optional<std::string> read_port_version(const std::string& dir, BoundedReader& reader) {
  const std::string path = dir + "/Pkgfile";
  auto version = read_pkgfile_version_at(reader, AT_FDCWD, path.c_str());
  if (!version) return std::nullopt;
  return std::move(version.value());
}

}  // namespace dovi
