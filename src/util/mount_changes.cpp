#include "util/mount_changes.h"

#include <fcntl.h>

#include "util/file.h"

namespace dovi {

Result<MountChanges, IoError> MountChanges::open() {
  auto fd = open_input_at(AT_FDCWD, "/proc/self/mountinfo");
  if (!fd) return fd.error();
  return MountChanges(std::move(fd.value()));
}

}  // namespace dovi
