#pragma once

// The app model fixture the review windows and sheets are tested on: the model's windows stand on
// one 1600 × 1000 screen, and the app's fonts are registered (once per process).

#include "AppModelTestSupport.h"
#include "OrvekNative/Design/Design.h"
#include "OrvekNative/Review/OriginalMovieWindow.h"
#include "Platform/Bundle/Bundle.h"
#include "Platform/Movie/MoviePlayerModel.h"
#include "Platform/Screen/ScreenCaptureModel.h"
#include "Platform/UI/Panel.h"

namespace orvek::testing {

class ReviewWindowFixture : public AppModelFixture {
protected:
    std::shared_ptr<platform::ScreenCaptureModel> screens = std::make_shared<platform::ScreenCaptureModel>();
    std::shared_ptr<platform::ApplicationWindows> windows = std::make_shared<platform::ApplicationWindows>(screens);

    ReviewWindowFixture()
    {
        static const bool registered = [] {
            Design::registerFonts(platform::Bundle::open(ORVEK_APP_BUNDLE_DIR));
            return true;
        }();
        (void)registered;
        screens->setApplicationWindows(windows);
        screens->setScreens(
            { platform::ScreenInfo { 1, { { 0, 0 }, { 1600, 1000 } }, { { 0, 0 }, { 1600, 1000 } }, 1 } });
    }

    // A movie window on the model's windows whose players are scripted two-minute movies without
    // pictures.
    std::shared_ptr<OriginalMovieWindow> scriptedMovieWindow()
    {
        return std::make_shared<OriginalMovieWindow>(
            windows,
            [this](const std::filesystem::path&) -> std::shared_ptr<platform::MoviePlayer> {
                return std::make_shared<platform::ScriptedMoviePlayer>(
                    120, std::vector<platform::ScriptedMoviePlayer::Picture> {}, scheduler.clock());
            },
            scheduler.clock());
    }
};

} // namespace orvek::testing
