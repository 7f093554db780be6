/*
 * Checks that run() refuses a start in which one type of shared state is managed twice. The
 * refusal must come before the setup hook runs. The Config is built from fixed values and is first
 * asserted valid, so the failure can only come from the duplicate registration.
 */
#include "shell/application.h"

#include <gtest/gtest.h>

#include <memory>

#include "runtime/thread_pool.h"
#include "shell/window_icon.h"

namespace velmora::shell {
namespace {

// Fails before anything of the desktop is touched, so it needs no display.
TEST(ApplicationTest, RegisteringOneTypeTwiceFailsTheStartUp) {
  runtime::ThreadPool pool(1);
  WindowSettings window;
  window.icon_rgba = window_icon_rgba();
  const Expected<Config> config = Config::build(
      ConfigValues{"Velmora Scanner", "1.0.0", "you", "", "com.velmora.scanner", window, "x", {}});
  ASSERT_TRUE(config);

  Application application(pool);
  bool setup_ran = false;
  // Both registrations are std::unique_ptr<int>, so the type repeats. setup_ran staying false
  // shows that run() stops before the hook.
  application.manage(std::make_unique<int>(1))
      .manage(std::make_unique<int>(2))
      .set_setup_hook([&](SetupContext&) -> Expected<void> {
        setup_ran = true;
        return {};
      });
  const Expected<void> ran = application.run(*config);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().rejection_text(), "shared state of one type was registered twice");
  EXPECT_FALSE(setup_ran);
}

}  // namespace
}  // namespace velmora::shell
