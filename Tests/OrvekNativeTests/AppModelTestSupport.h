#pragma once

// An application model on a temporary session store, in-memory preferences, virtual time and a
// log recorder, for the tests of the model's AI steps and of the product services.

#include "CaptureCore/AI/AIProcessingError.h"
#include "OrvekNative/App/AppModel.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/Sleep.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TestScheduler.h"
#include "Platform/Log/LogRecorder.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <set>

namespace orvek::testing {

// Answers organize and summarize requests after `delay` of virtual time; stages in `failing`
// fail (AIProcessingError::unavailable).
class FakeAIProvider final : public AIProvider {
public:
    std::chrono::nanoseconds delay = std::chrono::seconds(1);
    std::set<AIStage> failing;
    int calls = 0;

    platform::Awaitable<AIReply> call(AIRequest request) override
    {
        ++calls;
        co_await platform::sleep(platform::ClockKind::uptime, delay);
        if (failing.contains(request.stage)) {
            throw AIProcessingError(AIProcessingError::Case::unavailable);
        }
        AIOutput output;
        if (request.stage == AIStage::organize) {
            output.passages = std::vector<Speech> { { 0, 2, "Hello world." } };
        } else {
            output.nugget = AINugget { "Title", "Summary", { "Point" } };
        }
        AIReply reply(request.stage, output, AIMetrics { "model", 5, 1, 1, 0, std::nullopt });
        co_return reply;
    }
};

class AppModelFixture : public ::testing::Test {
protected:
    AppModelFixture()
    {
        // Log lines repeated within 60 s are dropped process-wide: every test starts a day later.
        static int testNumber = 0;
        scheduler.clock()->setDate(platform::Date { 800'000'000.0 + 86'400.0 * ++testNumber });
        platform::setDefaultSystemLog(log);
        store = std::make_shared<SessionStore>(folder / "Support" / "Sessions", scheduler.clock());
        model = makeModel();
    }
    ~AppModelFixture() override { platform::setDefaultSystemLog(nullptr); }

    AppModel::Dependencies dependencies()
    {
        AppModel::Dependencies dependencies;
        dependencies.store = store;
        dependencies.preferences = preferences;
        dependencies.clock = scheduler.clock();
        dependencies.bundle = platform::Bundle(folder / "Orvek.app", platform::Json::object());
        dependencies.environment = platform::Environment {};
        dependencies.arguments = { "/opt/Orvek/OrvekNative" };
        return dependencies;
    }

    std::shared_ptr<AppModel> makeModel(std::optional<AppModel::Dependencies> given = std::nullopt)
    {
        auto made = AppModel::create(given ? *given : dependencies());
        made->aiProvider = provider;
        // As after a finished speech-model preparation.
        made->phase = AppModel::readyPhase;
        made->ready = true;
        made->modelLoading = false;
        return made;
    }

    // A model as construction leaves it (speech model not prepared), with these arguments.
    std::shared_ptr<AppModel> makeRawModel(std::vector<std::string> arguments = { "/opt/Orvek/OrvekNative" })
    {
        auto built = dependencies();
        built.arguments = std::move(arguments);
        return AppModel::create(built);
    }

    // A finished session with two speech segments, stored.
    Session storedSession()
    {
        Session session(scheduler.clock()->date());
        session.speech = { { 0, 1, " Hello" }, { 1, 2, " world." } };
        session.duration = 10;
        session.state = "ready";
        store->create(session);
        return session;
    }

    platform::Task<Session> startAI(const Session& session, AIOptions options = AIOptions::defaultSettings())
    {
        auto target = model;
        return platform::Task<Session>::spawn(
            platform::mainExecutor(), [target, session, options]() { return target->processAI(session, options); });
    }

    // Runs processAI to its end (virtual time moves as far as the provider needs).
    Session processAI(const Session& session, AIOptions options = AIOptions::defaultSettings())
    {
        auto task = startAI(session, options);
        scheduler.advance(std::chrono::seconds(30));
        EXPECT_TRUE(task.isFinished());
        return task.result();
    }

    std::vector<std::string> aiLogLines() const
    {
        std::vector<std::string> lines;
        for (const auto& entry : log->entries()) {
            if (entry.category == "AIController") {
                lines.push_back(entry.message);
            }
        }
        return lines;
    }

    platform::TestScheduler scheduler;
    orvek::testing::TemporaryDirectory folder;
    std::shared_ptr<platform::LogRecorder> log = std::make_shared<platform::LogRecorder>();
    std::shared_ptr<platform::MemoryPreferences> preferences = std::make_shared<platform::MemoryPreferences>();
    std::shared_ptr<FakeAIProvider> provider = std::make_shared<FakeAIProvider>();
    std::shared_ptr<SessionStore> store;
    std::shared_ptr<AppModel> model;
};

} // namespace orvek::testing
