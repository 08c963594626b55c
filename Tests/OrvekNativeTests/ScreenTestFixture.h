#pragma once

// A window server with two displays and the application's panel list, on virtual time.
//
//   display 1 (main): 400 x 300 points at scale 2, menu bar 24 points, origin 0,0
//   display 2:        640 x 480 points at scale 1, to the right of display 1, no menu bar

#include "Platform/Async/Task.h"
#include "Platform/Async/TestScheduler.h"
#include "Platform/Screen/ScreenCaptureModel.h"
#include "Platform/UI/Panel.h"

#include <gtest/gtest.h>

namespace orvek::testing {

class ScreenTestFixture : public ::testing::Test {
protected:
    ScreenTestFixture()
    {
        model->setApplicationWindows(windows);
        model->setScreens({ mainScreen, secondScreen });
        model->setPointerLocation({ 100, 100 });
    }

    // Runs a coroutine on the main loop to its end and returns its result (its error rethrown).
    template <typename T, typename Work>
    T run(Work work)
    {
        auto task = platform::Task<T>::spawn(platform::mainExecutor(), std::move(work));
        scheduler.runUntilIdle();
        return task.result();
    }

    platform::TestScheduler scheduler;
    std::shared_ptr<platform::ScreenCaptureModel> model = std::make_shared<platform::ScreenCaptureModel>();
    std::shared_ptr<platform::ApplicationWindows> windows = std::make_shared<platform::ApplicationWindows>(model);

    const platform::ScreenInfo mainScreen { 1, { { 0, 0 }, { 400, 300 } }, { { 0, 0 }, { 400, 276 } }, 2 };
    const platform::ScreenInfo secondScreen { 2, { { 400, 0 }, { 640, 480 } }, { { 400, 0 }, { 640, 480 } }, 1 };
};

} // namespace orvek::testing
