/*
 * Opens the process's mount table and moves the descriptor clear of the standard streams before
 * wrapping it, handing back the failure of either step.
 */
#include "util/mount_changes.h"

#include <fcntl.h>

#include "util/file.h"
#include "util/standard_streams.h"

namespace dovi {

Result<MountChanges, IoError> MountChanges::open() {
  auto opened = open_input_at(AT_FDCWD, "/proc/self/mountinfo");
  if (!opened) return opened.error();
  FileDescriptor fd = above_standard_descriptors(std::move(opened.value()));
  if (!fd.is_open()) return IoError::from_errno();
  return MountChanges(std::move(fd));
}

}  // namespace dovi
