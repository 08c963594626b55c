// The original movie of a stored session plays its narration on the sound server: the main view's
// movie window, given the window application's movie players, opens a walkthrough movie with an
// AAC tone and plays it, and a private PulseAudio's sink receives the tone (recorded from its
// monitor with parec). Without a sound server the same players still open the movie, silently.

#include "OrvekNative/App/AppModel.h"
#include "OrvekNative/Audio/SessionAudioPlayers.h"
#include "OrvekNative/Window/MainView.h"
#include "Platform/Async/MainLoop.h"
#include "Platform/Movie/AudioExport.h"
#include "Platform/Movie/MovieCombiner.h"
#include "Platform/Movie/MovieFrameBuffer.h"
#include "Platform/Movie/MovieWriter.h"
#include "Platform/Screen/ScreenCaptureModel.h"
#include "Platform/UI/Panel.h"

#include "TestSupport/CafFixture.h"
#include "TestSupport/PulseServer.h"
#include "TestSupport/ScopedEnvironmentVariable.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace orvek {
namespace {

// Runs the main loop until `condition` holds (looked at every 10 ms) or a failure deadline passes;
// answers whether it holds.
bool originalMovieRunUntil(const std::function<bool()>& condition, std::chrono::seconds limit)
{
    auto& loop = platform::MainLoop::shared();
    bool timedOut = false;
    auto check = loop.scheduleRepeating(std::chrono::milliseconds(10), [&] {
        if (condition())
            loop.stop();
    });
    auto deadline = loop.scheduleOnce(limit, [&] {
        timedOut = true;
        loop.stop();
    });
    loop.run();
    return !timedOut && condition();
}

class OriginalMoviePulseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        screens->setApplicationWindows(windows);
        screens->setScreens(
            { platform::ScreenInfo { 1, { { 0, 0 }, { 1600, 1000 } }, { { 0, 0 }, { 1600, 1000 } }, 1 } });
        AppModel::Dependencies dependencies;
        dependencies.store = std::make_shared<SessionStore>(folder.path() / "Sessions");
        dependencies.preferences = std::make_shared<platform::MemoryPreferences>();
        dependencies.bundle = platform::Bundle(folder.path() / "Orvek.app", platform::Json::object());
        dependencies.environment = platform::Environment {};
        dependencies.arguments = { "/opt/Orvek/OrvekNative" };
        dependencies.windows = windows;
        model = AppModel::create(std::move(dependencies));

        // A stored session of 3 s whose walkthrough movie carries a 2-second tone from 0.5 s.
        session = Session(platform::Date(800000000));
        session.duration = 3;
        session.state = "ready";
        session.frameCount = 1;
        model->store()->create(session);
        const auto directory = model->store()->directory(session.id);
        const auto screen = folder.path() / "screen.mp4";
        {
            auto writer = platform::MovieWriter::create(screen, 64, 36);
            platform::MovieFrameBuffer frame(64, 36);
            frame.fill(90, 90, 90);
            // Two frames of 1.5 s (times in 1/600 s).
            writer->append(frame, 0, 900);
            writer->append(frame, 900, 900);
            writer->finish(1800);
        }
        orvek::testing::writeCafTone(folder.path() / "voice.caf", 2);
        platform::AudioExport::exportM4A(folder.path() / "voice.caf", folder.path() / "voice.m4a", {});
        platform::MovieCombiner::combine(
            screen, folder.path() / "voice.m4a", directory / OriginalMovieWindow::movieFileName, 3, 0.5, {});
    }

    void TearDown() override
    {
        if (view)
            view->reviewMovie()->close();
        view.reset();
        if (model)
            AppModel::release(std::move(model));
        platform::MainLoop::shared().drain();
    }

    orvek::testing::TemporaryDirectory folder;
    std::shared_ptr<platform::ScreenCaptureModel> screens = std::make_shared<platform::ScreenCaptureModel>();
    std::shared_ptr<platform::ApplicationWindows> windows = std::make_shared<platform::ApplicationWindows>(screens);
    std::shared_ptr<AppModel> model;
    std::shared_ptr<MainView> view;
    Session session { platform::Date(0) };
};

} // namespace

TEST_F(OriginalMoviePulseTest, TheMoviesNarrationReachesTheSoundServersSink)
{
    orvek::testing::PulseServer server;
    const auto address = server.address();
    orvek::testing::ScopedEnvironmentVariable pulse("PULSE_SERVER", address.c_str());

    view = MainView::create(model, windows, {}, nullptr, nullptr, sessionMoviePlayers());
    view->reviewMovie()->open(model, session, 0, platform::ui::ColorScheme::dark);
    const auto player = view->reviewMovie()->player();
    ASSERT_TRUE(player);
    ASSERT_TRUE(player->narration()) << "the movie opened without its sound";

    const auto recording = server.folder() / "monitor.raw";
    pid_t recorder = server.start({ "parec", "--device=speaker.monitor", "--format=float32le", "--channels=1",
                                      "--rate=48000", "--raw", "--latency-msec=10" },
        recording);
    // The tone must not start before the recorder listens: wait until the server lists it.
    bool listening = false;
    for (int attempt = 0; attempt < 500 && !listening; ++attempt)
        listening = server.control({ "list", "short", "source-outputs" }).size() > 1;
    ASSERT_TRUE(listening);

    // The user plays the movie; the sink hears the tone (0.3 at its peak) within its 2 s.
    player->play();
    float peak = 0;
    std::size_t read = 0;
    const auto loud = [&] {
        std::ifstream file(recording, std::ios::binary);
        file.seekg(std::streamoff(read * sizeof(float)));
        float sample = 0;
        while (file.read(reinterpret_cast<char*>(&sample), sizeof sample)) {
            ++read;
            peak = std::max(peak, std::abs(sample));
        }
        return peak > 0.25f;
    };
    EXPECT_TRUE(originalMovieRunUntil(loud, std::chrono::seconds(10)))
        << "loudest sample " << peak << " of " << read;
    player->pause();
    orvek::testing::PulseServer::stopProcess(recorder);
}

TEST_F(OriginalMoviePulseTest, WithoutASoundServerTheMovieStillOpensSilently)
{
    orvek::testing::TemporaryDirectory nowhere;
    const auto address = "unix:" + (nowhere.path() / "native").string();
    orvek::testing::ScopedEnvironmentVariable pulse("PULSE_SERVER", address.c_str());

    view = MainView::create(model, windows, {}, nullptr, nullptr, sessionMoviePlayers());
    view->reviewMovie()->open(model, session, 1, platform::ui::ColorScheme::dark);
    const auto player = view->reviewMovie()->player();
    ASSERT_TRUE(player);
    EXPECT_FALSE(player->narration());
    EXPECT_NEAR(player->currentTime(), 1, 1.0 / 600);
}

} // namespace orvek
