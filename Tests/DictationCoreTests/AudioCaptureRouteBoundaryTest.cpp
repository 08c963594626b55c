/*
 * Feeds route boundaries and engine configuration changes to a capture that is not recording, and
 * checks which are counted. One that counts raises the configuration change generation and marks
 * the route for revalidation, without a rebuild. Repeated, older or harmless boundaries, changes
 * from a replaced engine and boundaries after a stop do not raise it.
 */
#include "AudioCaptureTestSupport.h"

using namespace orvek;
using namespace orvek::testing;
using namespace std::chrono_literals;

namespace {

class AudioCaptureRouteBoundaryTest : public AudioCaptureTestBase {
public:
    void boundary(std::uint64_t sequence, bool invalidated)
    {
        // Only the sequence differs from the present route, so a test controls exactly the two
        // things it passes.
        auto snapshot = capture->routeMonitor()->snapshot();
        snapshot.sequence = sequence;
        run<void>([snapshot, invalidated](AudioCapture& c) { return c.handleRouteBoundary(snapshot, invalidated); });
    }
};

} // namespace

TEST_F(AudioCaptureRouteBoundaryTest, RepeatedAndOlderSequencesAreIgnored)
{
    startMutedGraph(State::cueReady);
    // The first 5 is handled; the second 5 and the 4 are not above the highest handled, so they
    // are dropped: one received, two ignored, generation 1.
    boundary(5, true);
    boundary(5, true);
    boundary(4, true);
    EXPECT_EQ(Access::highestHandledRouteBoundarySequence(*capture), 5u);
    EXPECT_EQ(eventCount("capture_hal_route_boundary_received"), 1u);
    EXPECT_EQ(eventCount("capture_route_boundary_ignored"), 2u);
    EXPECT_EQ(Access::configurationChangeGeneration(*capture), 1u);
}

TEST_F(AudioCaptureRouteBoundaryTest, OutsideRecordingABoundaryOrAConfigurationChangeOnlyMarksTheRoute)
{
    startMutedGraph(State::cueReady);
    startConfigurationChangeTask();
    const auto instances = units->instancesCreated();
    // Gives the boundary a known route to be compared with; equal to the current one, it shows no
    // change in the input.
    Access::setLatestRoute(*capture, capture->routeMonitor()->snapshot());
    // A boundary that changes nothing about the input is only observed.
    boundary(10, false);
    EXPECT_EQ(eventCount("capture_hal_route_boundary_observed"), 1u);
    EXPECT_EQ(Access::configurationChangeGeneration(*capture), 0u);
    EXPECT_FALSE(Access::routeRequiresRevalidation(*capture));

    boundary(11, true);
    EXPECT_EQ(Access::configurationChangeGeneration(*capture), 1u);
    EXPECT_TRUE(Access::routeRequiresRevalidation(*capture));

    // Boundaries and engine changes share one counter, which goes from 1 to 2 here.
    postConfigurationChange(capture->audioEngine());
    EXPECT_EQ(eventCount("engine_configuration_changed"), 1u);
    EXPECT_EQ(Access::configurationChangeGeneration(*capture), 2u);
    EXPECT_TRUE(logged("[AudioCapture][[omitted]] configuration changed generation=[omitted] during state=[omitted]; route "
                       "marked dirty"));
    EXPECT_EQ(capture->state(), State::cueReady);
    EXPECT_EQ(units->instancesCreated(), instances) << "no rebuild";

    // After a stop has begun, boundaries are ignored.
    Access::setStopIntent(*capture);
    boundary(12, true);
    EXPECT_EQ(Access::configurationChangeGeneration(*capture), 2u);
}

TEST_F(AudioCaptureRouteBoundaryTest, AChangeFromAReplacedEngineIsIgnored)
{
    startMutedGraph(State::recovering);
    startConfigurationChangeTask();
    // Kept past the rebuild, so the change can be posted from an engine that the capture no longer
    // uses.
    auto oldEngine = capture->audioEngine();
    run<void>([](AudioCapture& c) { return Access::rebuildMutedGraph(c); });
    postConfigurationChange(oldEngine);
    EXPECT_EQ(eventCount("engine_configuration_change_ignored"), 1u);
    EXPECT_EQ(Access::configurationChangeGeneration(*capture), 0u);
    EXPECT_FALSE(Access::routeRequiresRevalidation(*capture));
}

TEST_F(AudioCaptureRouteBoundaryTest, TheMonitorsBoundariesReachTheCaptureThroughTheCallback)
{
    startMutedGraph(State::cueReady);
    switchDefaultInput(usbMicrophone);
    ASSERT_FALSE(boundaries.empty());
    // The last boundary the monitor sent is also the highest one handled, so none was left
    // waiting.
    EXPECT_EQ(Access::highestHandledRouteBoundarySequence(*capture), boundaries.back().sequence);
    EXPECT_TRUE(Access::routeRequiresRevalidation(*capture));
    EXPECT_EQ(eventCount("capture_route_boundary_snapshot"), boundaries.size());
}
