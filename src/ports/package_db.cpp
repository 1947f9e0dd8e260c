#include "ports/package_db.h"

#include <fcntl.h>
#include <unistd.h>

#include "util/text.h"

namespace dovi {

InstalledPackageList parse_installed_packages(LineReader& lines) {
  using Status = LineReader::Status;
  InstalledPackageList packages;
  std::string_view line;
  for (;;) {
    if (lines.next(line) != Status::kLine) return packages;
    if (is_blank(line)) continue;
    std::string name(line);
    const Status version_status = lines.next(line);
    if (version_status == Status::kEnd) return packages;
    if (version_status == Status::kUnreadable) continue;  // the name gets no entry
    packages.push_back({std::move(name), std::string(line)});
    // The rest of the record: a blank line ends it, an unreadable one ends
    // the scan (taking the line here instead of peeking gives the same).
    for (;;) {
      const Status status = lines.next(line);
      if (status != Status::kLine) return packages;
      if (is_blank(line)) break;
    }
  }
}

Result<InstalledPackageList, IoError> list_installed_packages(const std::string& filename) {
  const int fd = ::open(filename.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return IoError::from_errno();
  LineReader lines(fd);
  InstalledPackageList packages = parse_installed_packages(lines);
  ::close(fd);
  return packages;
}

}  // namespace dovi
