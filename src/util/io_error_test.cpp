/*
 * Pins down the exact display text and the path classification of both kinds of error, with and
 * without a number. The expected system messages are the C library's untranslated ones.
 */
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

TEST(IoError, NoSuchPathIsTheErrorsOfAPathThatLeadsNowhere) {
  for (const int code : {ENOENT, ENOTDIR, ELOOP, ENAMETOOLONG}) {
    EXPECT_TRUE(IoError(code).is_no_such_path()) << code;
  }
  // Errors of permission, hardware or descriptor limits say nothing about whether the path exists.
  for (const int code : {EACCES, EIO, EMFILE})
    EXPECT_FALSE(IoError(code).is_no_such_path()) << code;
  // Has no number to compare, so it must not count as a missing path.
  EXPECT_FALSE(IoError::without_code("not a regular file").is_no_such_path());
}

TEST(IoError, WithoutCodeShowsItsMessageAlone) {
  const IoError error = IoError::without_code("failed to write whole buffer");
  EXPECT_EQ(error.display_text(), "failed to write whole buffer");
  EXPECT_EQ(error.code(), std::nullopt);
}

}  // namespace
}  // namespace dovi
