#include "util/io_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace dovi {
namespace {

TEST(IoError, ShowsErrorNumberAndMessage) {
  EXPECT_EQ(IoError(ENOENT).display_text(), "No such file or directory (os error 2)");
  EXPECT_EQ(IoError(EACCES).display_text(), "Permission denied (os error 13)");
  EXPECT_EQ(IoError(ENOENT).code(), ENOENT);
}

TEST(IoError, WithoutCodeShowsItsMessageAlone) {
  const IoError error = IoError::without_code("failed to write whole buffer");
  EXPECT_EQ(error.display_text(), "failed to write whole buffer");
  EXPECT_EQ(error.code(), std::nullopt);
}

}  // namespace
}  // namespace dovi
