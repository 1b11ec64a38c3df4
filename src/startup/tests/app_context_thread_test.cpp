#include "src/startup/app_context_thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

namespace novra::app::startup {
namespace {

TEST(AppContextThread, BuildsOnAnEightMebibyteStack) {
  std::size_t stack = 0;
  auto ctx = build_app_context_on_large_stack([&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return ui::build_app_context();
  });
  EXPECT_EQ(ctx.config.identifier, "studio.quorvadel.novra");
  EXPECT_GE(stack, kConfigStackBytes);
}

TEST(AppContextThreadDeathTest, FailureWhileBuildingEndsWith101) {
  EXPECT_EXIT(build_app_context_on_large_stack([]() -> ui::AppContext { throw std::runtime_error("broken"); }),
              ::testing::ExitedWithCode(101), "application context failed during its creation");
}

}  // namespace
}  // namespace novra::app::startup
