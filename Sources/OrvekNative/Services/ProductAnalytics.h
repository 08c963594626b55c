#pragma once

// The single front door for product events of the main executable. Each event is checked against
// the payload rules, preceded by an "app_active" event once per wall-clock minute when it counts
// as user activity, and handed to one delivery chosen at construction:
//   1. a log closure, when one is given (event name and the context fields merged with the
//      parameters);
//   2. the Electron analytics bridge, when an argument equals "--electron-helper";
//   3. otherwise the analytics worker (AnalyticsWorkerTransport), when collection is permitted.
//      A missing or ended worker is re-created on an event at least 10 s of uptime after the last
//      attempt, never in the background.
// Main loop only; the clock (uptime and wall) and the transport factory are injected.

#include "CaptureCore/Services/AnalyticsActivity.h"
#include "CaptureCore/Services/AnalyticsPayload.h"
#include "OrvekNative/Bridge/ElectronAnalyticsBridge.h"
#include "Platform/Json/Json.h"
#include "Platform/Time/Clock.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orvek {

class ProductAnalytics {
public:
    // What product analytics needs of a worker transport.
    class Transport {
    public:
        virtual ~Transport() = default;
        virtual void send(const AnalyticsPayload& payload) = 0;
        [[nodiscard]] virtual bool isRunning() const = 0;
    };
    using TransportFactory = std::function<std::shared_ptr<Transport>()>;
    using Log = std::function<void(const std::string& event, const platform::Json& parameters)>;

    static constexpr double transportRetrySeconds = 10;

    struct Dependencies {
        std::vector<std::string> arguments; // the whole command line, executable path included
        std::shared_ptr<platform::Clock> clock;
        TransportFactory makeTransport; // the worker transport from the main bundle
        std::shared_ptr<ElectronAnalyticsBridge> bridge;
        std::map<std::string, std::string> contextFields; // for the log delivery
    };

    ProductAnalytics(std::string version, Log log, Dependencies dependencies);

    void capture(ProductEvent event, const AnalyticsPayload::Parameters& parameters, platform::Date date);
    void active(const std::string& source, platform::Date date);

    [[nodiscard]] static bool permitsCollection(const std::vector<std::string>& arguments);

    // The worker transport built from the main bundle (nullptr when it cannot start), its
    // container in the support folder `supportRoot`.
    [[nodiscard]] static TransportFactory workerTransportFactory(
        std::vector<std::string> arguments, std::filesystem::path supportRoot);

private:
    void deliverToWorker(const AnalyticsPayload& payload);

    std::function<void(const AnalyticsPayload&)> m_send;
    AnalyticsActivity m_activity;
    Dependencies m_dependencies;
    bool m_permitted = false;
    std::shared_ptr<Transport> m_transport;
    double m_lastAttempt = 0;
};

} // namespace orvek
