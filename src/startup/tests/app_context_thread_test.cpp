/*
 * Checks that the builder passed in runs with a large enough stack, and that an exception thrown
 * in it comes back as an empty result with a message on stderr.
 */
#include "src/startup/app_context_thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

namespace novra::app::startup {
namespace {

TEST(AppContextThread, BuildsOnAnEightMebibyteStack) {
  std::size_t stack = 0;
  auto ctx = build_app_context_on_large_stack([&] {
    // Read inside the builder, because pthread_self() has to name the thread that builds and not
    // the test's own.
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return ui::build_app_context();
  });
  ASSERT_TRUE(ctx.has_value());
  EXPECT_EQ(ctx->config.identifier, "studio.quorvadel.novra");
  EXPECT_GE(stack, kConfigStackBytes);
}

TEST(AppContextThread, FailureWhileBuildingGivesNothingAndSaysSo) {
  ::testing::internal::CaptureStderr();
  auto ctx = build_app_context_on_large_stack([]() -> ui::AppContext { throw std::runtime_error("broken"); });
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(ctx.has_value());
  EXPECT_NE(err.find("application context failed during its creation"), std::string::npos) << err;
}

}  // namespace
}  // namespace novra::app::startup
