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
    ElectronHostCommandFixture()
    {
        ElectronHost::Environment environment;
        environment.write = [this](std::string_view line) {
            written.emplace_back(line);
            return true;
        };
        environment.exit = [this](int status) { exits.push_back(status); };
        environment.defaults = preferences;
        environment.clock = scheduler.clock();
        host = ElectronHost::create(model, std::move(environment));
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

    std::vector<std::string> written;
    std::vector<int> exits;
    std::shared_ptr<ElectronHost> host;
};

} // namespace orvek::testing
