#pragma once

// Shared by the tests of the recording HUD and the capture preview: an app model in a test state
// (a stored session as the active one, live captures with image files) on virtual time, and its
// views in panels of a one-screen window model, found by accessibility label.

#include "AppModelTestSupport.h"
#include "OrvekNative/Design/Design.h"
#include "Platform/Bundle/Bundle.h"
#include "Platform/Screen/ScreenCaptureModel.h"
#include "Platform/UI/AccessibilityQuery.h"
#include "Platform/UI/Panel.h"
#include "Platform/UI/ViewHost.h"
#include "TestSupport/ImageFixtures.h"

#include <chrono>
#include <cmath>

namespace orvek::testing {

class RecordingSurfacesFixture : public AppModelFixture {
protected:
    RecordingSurfacesFixture()
    {
        static const bool registered = [] {
            Design::registerFonts(platform::Bundle::open(ORVEK_APP_BUNDLE_DIR));
            return true;
        }();
        (void)registered;
        screens->setApplicationWindows(windows);
        screens->setScreens({ platform::ScreenInfo { 1, { { 0, 0 }, { 1600, 1000 } }, { { 0, 0 }, { 1600, 1000 } }, 1 } });
        screens->setPointerLocation({ 100, 100 });
        // The model's own panels (the capture preview opened from the HUD) go to this window model.
        auto given = dependencies();
        given.windows = windows;
        model = makeModel(given);
    }

    ~RecordingSurfacesFixture() override
    {
        panels.clear();
        scheduler.runUntilIdle();
    }

    // A recording in progress: a stored session with `count` captures (each with a small PNG file
    // in the session folder, no end time for the last), active, recording, with its captures live.
    void startSession(int count)
    {
        Session session(scheduler.clock()->date());
        session.state = "recording";
        for (int index = 0; index < count; ++index)
            session.captures.push_back(captureFile(index * 10.0));
        store->create(session);
        for (const auto& capture : session.captures)
            writeImage(store->directory(session.id) / capture.filename, 192, 108);
        model->active = session;
        model->recording = true;
        model->liveCaptures = session.captures;
        model->includedCaptureCount = static_cast<std::int64_t>(session.captures.size());
    }

    // A capture whose image is named after its identifier, spanning 5 s.
    static Capture captureFile(double time)
    {
        Capture capture(time, time + 5, "", CaptureKind::manual, 1, {});
        capture.filename = "capture-" + capture.id.uuidString() + ".png";
        return capture;
    }

    static void writeImage(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height)
    {
        auto png = platform::images::encodePNG(imageWithRedCorner(width, height));
        ASSERT_TRUE(png);
        writeImageFile(path, *png);
    }

    // `view` in a visible key panel of its own size, laid out.
    std::shared_ptr<platform::ui::ViewHost> show(std::shared_ptr<platform::ui::ViewHost> view)
    {
        const auto frame = view->frame();
        auto panel = std::make_shared<platform::Panel>(
            windows, platform::ScreenRect { { 100, 100 }, { frame.width, frame.height } });
        view->setFrame({ 0, 0, frame.width, frame.height });
        panel->setContentView(view);
        panel->makeKeyAndOrderFront();
        panels.push_back(panel);
        settle(*view);
        return view;
    }

    // Runs what is ready (posted rebuilds, size tasks), then lays the host out.
    void settle(platform::ui::ViewHost& host)
    {
        scheduler.runUntilIdle();
        host.layoutSubtreeIfNeeded();
    }

    void advance(double seconds, platform::ui::ViewHost& host)
    {
        scheduler.advance(std::chrono::nanoseconds(std::llround(seconds * 1e9)));
        settle(host);
    }

    std::optional<platform::AccessibilityQuery::Element> find(platform::ui::ViewHost& host, const std::string& label)
    {
        settle(host);
        return platform::AccessibilityQuery(host).find(label);
    }

    // A click at the centre of the element labelled `label`.
    void click(platform::ui::ViewHost& host, const std::string& label)
    {
        const auto element = find(host, label);
        ASSERT_TRUE(element) << label;
        clickAt(host, element->frame.x + element->frame.width / 2, element->frame.y + element->frame.height / 2);
    }

    // A click at a point of the host (y downward).
    void clickAt(platform::ui::ViewHost& host, double x, double y)
    {
        auto panel = host.window();
        ASSERT_TRUE(panel);
        const platform::MouseEvent event { { x, host.frame().height - y }, 0, 0 };
        panel->sendMouseDown(event);
        panel->sendMouseUp(event);
        settle(host);
    }

    // The frame of the view with explicit id `id`, in the host's coordinates.
    static platform::GraphicsRect frameOf(platform::ui::ViewHost& host, const std::string& id)
    {
        host.layoutSubtreeIfNeeded();
        auto* view = host.content() ? host.content()->find(id) : nullptr;
        EXPECT_TRUE(view) << "no view with id " << id;
        return view ? host.convert(view->bounds(), view) : platform::GraphicsRect {};
    }
    static platform::View* viewWithId(platform::ui::ViewHost& host, const std::string& id)
    {
        host.layoutSubtreeIfNeeded();
        return host.content() ? host.content()->find(id) : nullptr;
    }

    std::shared_ptr<platform::ScreenCaptureModel> screens = std::make_shared<platform::ScreenCaptureModel>();
    std::shared_ptr<platform::ApplicationWindows> windows = std::make_shared<platform::ApplicationWindows>(screens);
    std::vector<std::shared_ptr<platform::Panel>> panels;
};

} // namespace orvek::testing
