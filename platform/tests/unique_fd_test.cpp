/*
 * Follows raw descriptors through UniqueFd's destructor, moves, release and reset, asking the
 * kernel whether each number is still open.
 */
#include "platform/unique_fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <utility>

namespace novra::platform {
namespace {

// F_GETFD fails on a closed number, but numbers are reused, so a check for closed must come before
// the next open.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int open_null() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(UniqueFd, OwnsExactlyOneDescriptor) {
  int raw = open_null();
  ASSERT_GE(raw, 0);
  {
    UniqueFd fd(raw);
    EXPECT_TRUE(fd.valid());
    EXPECT_EQ(fd.get(), raw);
  }
  EXPECT_FALSE(is_open(raw)) << "closed when the owner goes";

  UniqueFd a(open_null());
  const int first = a.get();
  UniqueFd b = std::move(a);
  EXPECT_FALSE(a.valid());
  EXPECT_EQ(b.get(), first);
  EXPECT_TRUE(is_open(first)) << "a move does not close";

  UniqueFd c(open_null());
  const int second = c.get();
  c = std::move(b);
  EXPECT_FALSE(is_open(second)) << "assignment closes the one it held";
  EXPECT_EQ(c.get(), first);

  const int released = c.release();
  EXPECT_FALSE(c.valid());
  EXPECT_TRUE(is_open(released)) << "release hands the descriptor over";
  // The released descriptor is owned again from here, so the empty reset that follows closes it.
  c.reset(released);
  c.reset();
  EXPECT_FALSE(is_open(released));
  EXPECT_FALSE(static_cast<bool>(c));
}

}  // namespace
}  // namespace novra::platform
