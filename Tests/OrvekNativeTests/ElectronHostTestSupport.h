#pragma once

// An Electron host that answers requests with its own methods, on the application model of
// AppModelFixture (a real session store in a temporary folder, virtual time), and a way to run one
// request to its end.

#include "OrvekNative/Bridge/ElectronHost.h"

#include "AppModelTestSupport.h"

#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace orvek::testing {

class ElectronHostCommandFixture : public AppModelFixture {
protected:
    ElectronHostCommandFixture() { host = makeHost(); }

    // A host on the fixture's model writing to `written`; `playback` replaces the idle clock.
    std::shared_ptr<ElectronHost> makeHost(std::shared_ptr<PlaybackClock> playback = nullptr)
    {
        ElectronHost::Environment environment;
        environment.write = [this](std::string_view line) {
            written.emplace_back(line);
            return true;
        };
        environment.exit = [this](int status) { exits.push_back(status); };
        environment.defaults = preferences;
        environment.clock = scheduler.clock();
        if (playback) {
            environment.playback = std::move(playback);
        }
        return ElectronHost::create(model, std::move(environment));
    }

    // What one request came to: its result, or the error it threw.
    struct Answer {
        std::optional<platform::Json> result;
        std::exception_ptr error;

        // The error's description (the reply's "error"), "" for a result.
        [[nodiscard]] std::string message() const
        {
            if (!error) {
                return "";
            }
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& failure) {
                return failure.what();
            }
        }
        // Whether the error is of type E.
        template <typename E> [[nodiscard]] bool threw() const
        {
            if (!error) {
                return false;
            }
            try {
                std::rethrow_exception(error);
            } catch (const E&) {
                return true;
            } catch (...) {
                return false;
            }
        }
    };

    // Runs command() until the scheduler is idle; the request must have ended by then.
    Answer command(std::string method, std::optional<platform::Json> value = std::nullopt)
    {
        auto target = host;
        auto task = platform::Task<platform::Json>::spawn(platform::mainExecutor(),
            [target, method, value]() { return target->command(method, value); });
        scheduler.runUntilIdle();
        Answer answer;
        EXPECT_TRUE(task.isFinished()) << method;
        if (!task.isFinished()) {
            return answer;
        }
        try {
            answer.result = task.result();
        } catch (...) {
            answer.error = std::current_exception();
        }
        return answer;
    }

    // The reply, or "error: " and the error's description; "unfinished" when the request did not end.
    platform::Json call(const std::string& method, std::optional<platform::Json> value = std::nullopt)
    {
        auto answer = command(method, std::move(value));
        if (answer.error) {
            return platform::Json("error: " + answer.message());
        }
        return answer.result.value_or(platform::Json("unfinished"));
    }

    std::vector<std::string> written;
    std::vector<int> exits;
    std::shared_ptr<ElectronHost> host;
};

} // namespace orvek::testing
