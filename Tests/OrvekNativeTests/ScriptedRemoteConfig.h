#pragma once

// A remote configuration client driven by a test: scripted fetch answers, the values they leave,
// and the realtime listener for the test to call.

#include "Platform/Async/Asio.h"
#include "Platform/RemoteServices/RemoteConfig.h"

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace orvek::testing {

// A scripted remote configuration: fetch answers, the values it then holds, and a trigger for
// realtime updates.
class ScriptedRemoteConfig final : public platform::RemoteConfig {
public:
    std::deque<std::optional<std::string>> documents; // nothing: the fetch throws
    std::map<std::string, std::string> defaults;
    std::map<std::string, std::string> active;
    Listener listener;
    int fetches = 0;

    void apply(Settings settings) override { applied = settings; }
    void setDefault(const std::string& key, const std::string& value) override { defaults[key] = value; }
    platform::Awaitable<void> ensureInitialized() override { co_return; }
    platform::Awaitable<FetchStatus> fetch(std::chrono::seconds) override
    {
        ++fetches;
        auto document = documents.empty() ? std::optional<std::string>("") : documents.front();
        if (!documents.empty()) {
            documents.pop_front();
        }
        if (!document) {
            throw platform::RemoteConfigError("offline");
        }
        active.clear();
        if (!document->empty()) {
            active["orvek_app_policy"] = *document;
        }
        co_return FetchStatus::success;
    }
    platform::Awaitable<bool> activate() override { co_return true; }
    Value value(const std::string& key) const override
    {
        if (auto found = active.find(key); found != active.end()) {
            return { { found->second.begin(), found->second.end() }, Source::remote };
        }
        if (auto found = defaults.find(key); found != defaults.end()) {
            return { { found->second.begin(), found->second.end() }, Source::defaultValue };
        }
        return {};
    }
    std::shared_ptr<void> addListener(Listener added) override
    {
        listener = std::move(added);
        return std::make_shared<int>(0);
    }
    std::optional<Settings> applied;
};

} // namespace orvek::testing
