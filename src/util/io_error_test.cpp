/*
 * Checks both forms of a description: the C library's text with its number, and the bare message
 * when the code is 0.
 */
#include "util/io_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace dovi {
namespace {

TEST(IoError, DescribesErrorNumberAndMessage) {
  EXPECT_EQ((IoError{ENOENT, {}}).description(), "No such file or directory (os error 2)");
  EXPECT_EQ((IoError{EACCES, {}}).description(), "Permission denied (os error 13)");
  EXPECT_EQ((IoError{0, "failed to write whole buffer"}).description(),
            "failed to write whole buffer");
}

}  // namespace
}  // namespace dovi
