/*
 * Validates product events and hands them to a delivery closure that the constructor picks once
 * and keeps in m_send. capture() drops an invalid payload, lets active() add an activity event
 * where one is due, then sends. Only the worker delivery uses further state: the transport, the
 * permission found at construction and the time of the last attempt to start a worker.
 */
#include "OrvekNative/Services/ProductAnalytics.h"

#include "CaptureCore/Services/AnalyticsEnvironment.h"
#include "OrvekNative/Services/AnalyticsWorkerTransport.h"

#include <algorithm>

namespace orvek {

namespace {

class WorkerTransport final : public ProductAnalytics::Transport {
public:
    explicit WorkerTransport(std::shared_ptr<AnalyticsWorkerTransport> transport)
        : m_transport(std::move(transport))
    {
    }
    void send(const AnalyticsPayload& payload) override { m_transport->send(payload); }
    bool isRunning() const override { return m_transport->isRunning(); }

private:
    std::shared_ptr<AnalyticsWorkerTransport> m_transport;
};

} // namespace

ProductAnalytics::TransportFactory ProductAnalytics::workerTransportFactory(
    std::vector<std::string> arguments, std::filesystem::path supportRoot)
{
    return [arguments, supportRoot]() -> std::shared_ptr<Transport> {
        auto transport = AnalyticsWorkerTransport::create(platform::Bundle::main(), arguments, supportRoot);
        return transport ? std::make_shared<WorkerTransport>(std::move(transport)) : nullptr;
    };
}

bool ProductAnalytics::permitsCollection(const std::vector<std::string>& arguments)
{
    // The word "fixture" matches anywhere in an argument, the two switches only as prefixes, so
    // "--snapshot-all" blocks collection as "--snapshot" does. The executable path is an argument
    // too: a run from "/tmp/fixtures/app" collects nothing.
    return std::none_of(arguments.begin(), arguments.end(), [](const std::string& argument) {
        return argument.find("fixture") != std::string::npos || argument.starts_with("--snapshot")
            || argument.starts_with("--verify");
    });
}

ProductAnalytics::ProductAnalytics(std::string version, Log log, Dependencies dependencies)
    : m_dependencies(std::move(dependencies))
{
    const auto& arguments = m_dependencies.arguments;
    if (log) {
        auto fields = m_dependencies.contextFields;
        // Set after the copy, so it replaces an app_version already among the context fields;
        // likewise an event parameter overrides a context field of the same name.
        fields["app_version"] = AnalyticsEnvironment::version(version);
        m_send = [log, fields](const AnalyticsPayload& payload) {
            platform::Json merged = platform::Json::object();
            for (const auto& [key, value] : fields) {
                merged[key] = value;
            }
            for (const auto& [key, value] : payload.parameters) {
                merged[key] = value;
            }
            log(toString(payload.event), merged);
        };
    } else if (std::find(arguments.begin(), arguments.end(), "--electron-helper") != arguments.end()) {
        m_send = [this](const AnalyticsPayload& payload) {
            if (permitsCollection(m_dependencies.arguments) && m_dependencies.bridge) {
                m_dependencies.bridge->send(payload);
            }
        };
    } else {
        m_permitted = permitsCollection(arguments);
        if (m_permitted && m_dependencies.makeTransport) {
            m_transport = m_dependencies.makeTransport();
        }
        // The wait counts from here even when no transport came back: built at uptime 100, the
        // object tries again on an event at 110 or later, not at 109.
        m_lastAttempt = m_dependencies.clock->seconds(platform::ClockKind::uptime);
        m_send = [this](const AnalyticsPayload& payload) { deliverToWorker(payload); };
    }
}

void ProductAnalytics::deliverToWorker(const AnalyticsPayload& payload)
{
    if (!m_permitted) {
        return;
    }
    double uptime = m_dependencies.clock->seconds(platform::ClockKind::uptime);
    if ((!m_transport || !m_transport->isRunning()) && uptime - m_lastAttempt >= transportRetrySeconds) {
        m_lastAttempt = uptime;
        m_transport = m_dependencies.makeTransport ? m_dependencies.makeTransport() : nullptr;
    }
    // Until a retry is due, an ended transport is kept and still handed the payload; with no
    // transport at all the event is dropped, not queued.
    if (m_transport) {
        m_transport->send(payload);
    }
}

void ProductAnalytics::capture(ProductEvent event, const AnalyticsPayload::Parameters& parameters, platform::Date date)
{
    AnalyticsPayload payload(event, parameters);
    if (!payload.isValid()) {
        return;
    }
    if (AnalyticsPayload::usageEvents().contains(event)) {
        active(event == ProductEvent::recordingStarted ? "recording" : "interaction", date);
    }
    m_send(payload);
    // The completed event goes out first, then an activity event if one is due, then the product
    // event, which does not pass through the validity check above.
    if (event == ProductEvent::recordingCompleted) {
        active("recording", date);
        m_send(AnalyticsPayload(ProductEvent::productActive, { { "feature", "recording" } }));
    }
}

void ProductAnalytics::active(const std::string& source, platform::Date date)
{
    AnalyticsPayload payload(ProductEvent::appActive, { { "activity_source", source } });
    // Validity is tested first, so an unusable source never reaches shouldRecord().
    if (!payload.isValid() || !m_activity.shouldRecord(date)) {
        return;
    }
    m_send(payload);
}

} // namespace orvek
