/*
 * Checks how analytics events pass through ElectronAnalyticsForwarder: into a bounded queue while
 * no output is installed, and straight to the output afterwards. Output and queue are static and
 * shared by all forwarders, so the fixture clears them around each test and reaches them through
 * the main loop. The other subject is the installation identifier, which comes from the app's own
 * preferences, else from the worker's preference file, else is newly made. Tests read it back from
 * the payloads that were queued or written.
 */
#include "CaptureCore/Services/AnalyticsEnvironment.h"
#include "CaptureCore/Services/AnalyticsIdentity.h"
#include "OrvekNative/Bridge/ElectronAnalyticsForwarder.h"
#include "Platform/Async/MainLoop.h"
#include "Platform/Async/TestScheduler.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/UUID/UUID.h"
#include "TestSupport/TemporaryDirectory.h"

#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace orvek {
namespace {

using platform::Json;
namespace files = platform::files;

const std::string workerIdentifier = "5B0C2D7E-94A1-4F3B-8C6D-1E2F3A4B5C6D";

// Worker files live in a temporary folder and the app's preferences in memory, so the tests leave
// the user's real preferences alone.
class ElectronAnalyticsBridgeTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    // Needed as well as SetUp: an output installed by a test captures the fixture and must be gone
    // before the fixture is destroyed.
    void TearDown() override { reset(); }

    // The process-wide output and queue start empty in every test.
    void reset()
    {
        onMain([] {
            ElectronAnalyticsForwarder::installOutput(nullptr);
            static_cast<void>(ElectronAnalyticsForwarder::takePending());
        });
    }

    // Posts the work and then drains the loop, so the work has run when this returns. That is what
    // lets takePending pass a reference to a local variable.
    void onMain(std::function<void()> work)
    {
        platform::MainLoop::shared().post(std::move(work));
        scheduler.runUntilIdle();
    }

    // Without an identifier the key is left out altogether instead of being stored empty.
    platform::Bundle bundle(std::optional<std::string> identifier) const
    {
        Json info = Json::object();
        if (identifier) {
            info["CFBundleIdentifier"] = *identifier;
        }
        info["CFBundleShortVersionString"] = "1.4.2";
        return platform::Bundle(folder.path() / "Orvek.app", info);
    }

    // Each call builds a new forwarder over the same `defaults`, so an identifier stored through
    // one is found by the next.
    std::shared_ptr<ElectronAnalyticsForwarder> forwarder(
        std::optional<std::string> identifier = ElectronAnalyticsForwarder::productIdentifier)
    {
        return std::make_shared<ElectronAnalyticsForwarder>(
            defaults, bundle(identifier), environment, workerPreferences);
    }

    void send(const std::shared_ptr<ElectronAnalyticsForwarder>& target, const AnalyticsPayload& payload)
    {
        onMain([target, payload] { target->send(payload); });
    }

    std::vector<Json> takePending()
    {
        std::vector<Json> taken;
        onMain([&taken] { taken = ElectronAnalyticsForwarder::takePending(); });
        return taken;
    }

    void installOutput()
    {
        onMain([this] {
            ElectronAnalyticsForwarder::installOutput(
                [this](const Json& payload) { written.push_back(payload); });
        });
    }

    // The analytics worker's own preferences, as the worker stores them.
    void storeInWorker(const std::string& domain, Json value)
    {
        // The worker keeps its identifier under the same key as the app. The value is Json so that
        // a test can also store something that is not a text.
        platform::FilePreferences::open(workerPreferences, domain)
            ->set(AnalyticsIdentity::key, std::move(value));
    }

    platform::TestScheduler scheduler;
    // Has to be declared before workerPreferences, whose initial value is built from this folder's
    // path.
    orvek::testing::TemporaryDirectory folder;
    std::shared_ptr<platform::MemoryPreferences> defaults = std::make_shared<platform::MemoryPreferences>();
    platform::Environment environment { { "ORVEK_RELEASE_CHANNEL", "beta" } };
    std::filesystem::path workerPreferences = folder.path() / "worker" / ".config" / "Orvek" / "Preferences";
    // Payloads received by the installed output, in order of arrival.
    std::vector<Json> written;
};

TEST_F(ElectronAnalyticsBridgeTest, QueuesTheFirst128EventsUntilTheOutputExists)
{
    // Three different events in rotation make it visible which ones were dropped and whether the
    // order held.
    const AnalyticsPayload cycle[] = {
        { ProductEvent::appOpened },
        { ProductEvent::resultCopied, { { "trigger", "manual" } } },
        { ProductEvent::settingsOpened },
    };
    auto target = forwarder();
    for (int index = 0; index < 130; ++index) {
        send(target, cycle[index % 3]);
    }
    // Of the 130 events the last two are lost. Had the oldest been dropped instead, the first
    // entry would be cycle[2], not cycle[0]; the last one kept is index 127, and 127 % 3 = 1 gives
    // resultCopied.
    auto taken = takePending();
    ASSERT_EQ(taken.size(), 128u);
    for (std::size_t index = 0; index < taken.size(); ++index) {
        EXPECT_EQ(taken[index]["event"], toString(cycle[index % 3].event)) << index;
    }
    // Taking the events also empties the queue.
    EXPECT_TRUE(takePending().empty());

    // Once the output exists, every event goes straight to it.
    installOutput();
    send(target, cycle[1]);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_TRUE(takePending().empty());
    const Json& payload = written[0];
    EXPECT_EQ(payload.size(), 4u);
    EXPECT_EQ(payload["event"], "result_copied");
    EXPECT_EQ(payload["parameters"], (Json { { "trigger", "manual" } }));
    EXPECT_EQ(payload["context"],
        Json(AnalyticsEnvironment::fields(
            bundle(ElectronAnalyticsForwarder::productIdentifier), environment)));
    // The forwarder is the same one that filled the queue, so queued and directly written events
    // must carry the same identifier.
    EXPECT_EQ(payload["installationID"], taken[0]["installationID"]) << "one identifier for every event";
}

TEST_F(ElectronAnalyticsBridgeTest, InvalidPayloadIsNeitherSentNorQueued)
{
    AnalyticsPayload::Parameters tooMany;
    for (int index = 0; index < 17; ++index) {
        tooMany["key" + std::to_string(index)] = "value";
    }
    // Besides the oversized set, these are a known parameter with a value that is not accepted and
    // a parameter that appOpened does not take.
    const AnalyticsPayload invalid[] = {
        { ProductEvent::resultCopied, tooMany },
        { ProductEvent::resultCopied, { { "trigger", "sometimes" } } },
        { ProductEvent::appOpened, { { "extra", "1" } } },
    };
    auto target = forwarder();
    for (const auto& payload : invalid) {
        send(target, payload);
    }
    // Both routes are tried with the same payloads, since the check has to hold before an event is
    // queued and also before it is written.
    EXPECT_TRUE(takePending().empty());
    installOutput();
    for (const auto& payload : invalid) {
        send(target, payload);
    }
    EXPECT_TRUE(written.empty());
}

TEST_F(ElectronAnalyticsBridgeTest, AdoptsTheWorkerIdentifierOnlyForTheProductBundlesAndOnlyAUUID)
{
    const std::string development = ElectronAnalyticsForwarder::developmentIdentifier;
    const std::string product = ElectronAnalyticsForwarder::productIdentifier;
    // One starting state and its outcome. An empty `expected` means that the worker's value must
    // not be adopted and a new UUID is made.
    struct Row {
        const char* name;
        std::optional<std::string> bundleIdentifier;
        std::optional<Json> workerValue; // stored in the worker's domain of the bundle identifier
        std::optional<std::string> alreadyStored;
        std::optional<std::string> expected; // nothing: a new identifier
    };
    const std::string lowerCase = "5b0c2d7e-94a1-4f3b-8c6d-1e2f3a4b5c6d";
    const Row rows[] = {
        { "product bundle", product, Json(workerIdentifier), std::nullopt, workerIdentifier },
        { "development bundle, lower case kept", development, Json(lowerCase), std::nullopt, lowerCase },
        { "not a UUID", product, Json("installation-1"), std::nullopt, std::nullopt },
        { "UUID with braces", product, Json("{" + workerIdentifier + "}"), std::nullopt, std::nullopt },
        { "not a text", product, Json(42), std::nullopt, std::nullopt },
        { "no worker file", product, std::nullopt, std::nullopt, std::nullopt },
        { "another bundle", std::string("com.mivoscorp.orvek.tests"), Json(workerIdentifier), std::nullopt,
            std::nullopt },
        { "no bundle identifier", std::nullopt, std::nullopt, std::nullopt, std::nullopt },
        { "own identifier stored", product, Json(workerIdentifier), "0D9E8F7A-6B5C-4D3E-9F1A-2B3C4D5E6F70",
            "0D9E8F7A-6B5C-4D3E-9F1A-2B3C4D5E6F70" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // New preferences and an emptied worker folder for each row; otherwise the identifier
        // stored by the row before would be found first and the worker's value would not matter.
        defaults = std::make_shared<platform::MemoryPreferences>();
        if (row.alreadyStored) {
            defaults->setString(AnalyticsIdentity::key, *row.alreadyStored);
        }
        std::filesystem::remove_all(workerPreferences);
        if (row.workerValue) {
            storeInWorker(row.bundleIdentifier.value_or(product), *row.workerValue);
        }
        send(forwarder(row.bundleIdentifier), AnalyticsPayload(ProductEvent::appOpened));
        auto taken = takePending();
        ASSERT_EQ(taken.size(), 1u);
        auto identifier = taken[0]["installationID"].get<std::string>();
        // Adopted or new, the identifier used in the event is also the one stored in the app's
        // preferences.
        EXPECT_EQ(defaults->string(AnalyticsIdentity::key), identifier);
        if (row.expected) {
            // Compared as text, so the lower-case row also proves that the worker's spelling is
            // kept.
            EXPECT_EQ(identifier, *row.expected);
        } else {
            EXPECT_TRUE(platform::UUID::fromString(identifier)) << identifier;
            // Compared as parsed UUIDs, so the worker's identifier would be recognised even in
            // another spelling, for instance after its braces were removed.
            EXPECT_NE(platform::UUID::fromString(identifier), platform::UUID::fromString(workerIdentifier));
        }
    }
}

TEST_F(ElectronAnalyticsBridgeTest, DamagedWorkerFileGivesANewIdentifier)
{
    // The folder is made by hand because the bytes are written directly, not through
    // FilePreferences, which could not produce an unreadable file.
    files::createDirectory(workerPreferences, files::IntermediateDirectories::create);
    files::writeFile(
        platform::FilePreferences::fileOf(workerPreferences, ElectronAnalyticsForwarder::productIdentifier),
        std::string("bplist00\xFF\xFF garbage"), files::WriteOption::plain);
    send(forwarder(), AnalyticsPayload(ProductEvent::appOpened));
    auto taken = takePending();
    ASSERT_EQ(taken.size(), 1u);
    // The damaged file must not stop the event: it is still queued, with a valid identifier.
    EXPECT_TRUE(platform::UUID::fromString(taken[0]["installationID"].get<std::string>()));
}

TEST_F(ElectronAnalyticsBridgeTest, WorkerFileIsNotReadOnceAnIdentifierIsStored)
{
    // The worker's value was no UUID, so the first event made a new identifier; a UUID the worker
    // stores later is never taken over.
    storeInWorker(ElectronAnalyticsForwarder::productIdentifier, "installation-1");
    auto target = forwarder();
    send(target, AnalyticsPayload(ProductEvent::appOpened));
    auto first = takePending().at(0)["installationID"].get<std::string>();
    EXPECT_NE(first, workerIdentifier);

    // The worker now holds a UUID that would have been adopted at the start. Neither the running
    // forwarder nor a new one over the same preferences takes it, because the stored identifier
    // comes first.
    storeInWorker(ElectronAnalyticsForwarder::productIdentifier, workerIdentifier);
    send(target, AnalyticsPayload(ProductEvent::settingsOpened));
    send(forwarder(), AnalyticsPayload(ProductEvent::appOpened));
    auto later = takePending();
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(later[0]["installationID"], first);
    EXPECT_EQ(later[1]["installationID"], first);
}

} // namespace
} // namespace orvek
