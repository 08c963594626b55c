/*
 * Connects the policy client, the analytics and a repeating timer to the application model.
 * create() fills in absent dependencies and calls start(), which installs the access check,
 * applies the stored policy and spawns a first refresh. From then on each timer tick spawns a task
 * that reports an active recording and calls refresh(), which checks access before it asks the
 * client for news. Policies reach the model by two paths: the client's change callback and the end
 * of refresh(). The coordinator owns the client and the analytics but holds the model weakly, so
 * each step locks the model again and gives up if it is gone.
 */
#include "OrvekNative/Services/AppServices.h"

#include "Platform/Files/UserDirectories.h"
#include "Platform/Process/Environment.h"
#include "SupportCore/OrvekApplicationSupport.h"

#include "CaptureCore/Services/AppPolicyFreshness.h"
#include "CaptureCore/Services/AppPolicyStore.h"
#include "OrvekNative/App/AppModel.h"
#include "OrvekNative/Services/OrvekFirebase.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/Task.h"
#include "Platform/Network/HttpsSession.h"

namespace orvek {

namespace {

using platform::Awaitable;

AppServices::RemoteConfigFactory documentRemoteConfig(std::shared_ptr<platform::HttpsSession> session)
{
    // Without a shared session, each call of the factory creates a new one.
    return [session](const platform::ServiceApplication& app) -> std::shared_ptr<platform::RemoteConfig> {
        if (!app.options.remoteConfigURL) {
            return nullptr;
        }
        return std::make_shared<platform::HttpsRemoteConfig>(
            *app.options.remoteConfigURL, session ? session : platform::HttpsSession::create());
    };
}

} // namespace

std::shared_ptr<AppServices> AppServices::create(
    const std::shared_ptr<AppModel>& model, std::optional<std::string> version, Dependencies dependencies)
{
    // The bundle must be settled first, because the version below is read from it.
    if (!dependencies.bundle) {
        dependencies.bundle = platform::Bundle::main();
    }
    if (!version) {
        version = dependencies.bundle->string("CFBundleShortVersionString").value_or(defaultVersion);
    }
    // start() is a separate step because weak_from_this() yields nothing until a shared_ptr owns
    // the object, so the constructor could not set up the timer's callback.
    auto services = std::shared_ptr<AppServices>(new AppServices(model, std::move(*version), std::move(dependencies)));
    services->start();
    return services;
}

AppServices::AppServices(const std::shared_ptr<AppModel>& model, std::string version, Dependencies dependencies)
    : m_model(model)
    , m_version(std::move(version))
    , m_dependencies(std::move(dependencies))
{
    // The order matters: the clock is resolved before it is copied into the analytics
    // dependencies, which overwrites a clock or arguments given there. A transport factory given
    // there is kept.
    auto& given = m_dependencies;
    if (!given.clock) {
        given.clock = platform::defaultClock();
    }
    if (!given.registry) {
        given.registry = &platform::ServiceRegistry::shared();
    }
    if (!given.analyticsSettings) {
        given.analyticsSettings = &platform::AnalyticsSettings::shared();
    }
    if (!given.remoteConfig) {
        given.remoteConfig = documentRemoteConfig(given.https);
    }
    given.analytics.clock = given.clock;
    given.analytics.arguments = given.arguments;
    if (!given.analytics.makeTransport) {
        // The analytics worker of the main bundle, in its container in the support folder.
        given.analytics.makeTransport = ProductAnalytics::workerTransportFactory(given.arguments,
            given.applicationSupportRoot ? *given.applicationSupportRoot
                                         : OrvekApplicationSupport::rootURL(
                                               platform::SystemUserDirectories::shared(), platform::processEnvironment()));
    }
}

AppServices::~AppServices() = default;

void AppServices::start()
{
    auto model = m_model.lock();
    // Only create() calls start(), so a coordinator made before the terms are accepted stays
    // inactive; accepting them later takes a new one.
    if (!model || !model->legalAccepted) {
        return;
    }
    const auto& clock = m_dependencies.clock;
    const platform::Bundle& bundle = *m_dependencies.bundle;
    const auto servicesRoot = model->store()->root().parent_path() / servicesFolder;
    const bool shipsConfiguration = bundle.url("AppServices", "json").has_value();

    // A build without AppServices.json has nothing that could ever verify the policy: it gets no
    // receipt and no access check, so its recordings are not refused a day after the first launch.
    if (shipsConfiguration) {
        // The receipt is the same file the policy client uses below. If a client is created, its
        // check replaces this closure, which also releases this receipt object.
        auto freshness = std::make_shared<AppPolicyFreshness>(servicesRoot / AppPolicyFreshness::fileName, clock->date());
        model->policyAccessCheck = [freshness, clock] { return freshness->isBlocked(clock->date()); };
    }

    std::weak_ptr<AppServices> weak = weak_from_this();
    // Started before the configuration is read, so a disabled or unreadable one still gets the
    // regular access check in refresh().
    m_timer = platform::Timer::repeating(
        platform::mainExecutor(), refreshInterval,
        [weak] {
            if (auto services = weak.lock()) {
                services->tick();
            }
        },
        clock);

    auto config = ServiceConfiguration::read(bundle);
    if (!config || !config->enabled) {
        return;
    }

    // An address that endpoint() refuses leaves this empty: the model shows no download as
    // available and openUpdateDownload() does nothing.
    m_downloadURL = AppPolicyClient::endpoint(config->updateDownloadURL);
    model->updateDownloadAvailable = m_downloadURL.has_value();

    auto app = OrvekFirebase::configure(
        *config, bundle, m_dependencies.arguments, *m_dependencies.registry, *m_dependencies.analyticsSettings);
    if (app) {
        m_client = AppPolicyClient::firebase(*app, *config, servicesRoot / AppPolicyStore::fileName,
            m_dependencies.remoteConfig(*app), clock);
    }

    if (m_client) {
        // Weak because the coordinator owns the client, and the client owns this callback.
        m_client->onChange = [weak](const AppServicePolicy& policy) {
            auto services = weak.lock();
            auto target = services ? services->m_model.lock() : nullptr;
            if (target) {
                target->applyServicePolicy(policy, services->m_version);
            }
        };
        // Both parts are evaluated every time: asking the receipt advances the time it observed.
        auto client = m_client;
        // The model's closure shares ownership of the client. An expired receipt gives false until
        // the first fetch has ended, then true unless that fetch renewed it.
        model->policyAccessCheck = [client, clock] {
            bool blocked = client->freshness().isBlocked(clock->date());
            return blocked && client->checkedThisLaunch();
        };
        // Applies the policy already in the store at once, so the model need not wait for the
        // first fetch.
        model->applyServicePolicy(m_client->store().policy(), m_version);
    }

    if (config->gaEnabled) {
        m_analytics = std::make_shared<ProductAnalytics>(m_version, nullptr, m_dependencies.analytics);
    }
    if (m_analytics) {
        m_analytics->capture(ProductEvent::appOpened, {}, clock->date());
    }

    // No attempt has been recorded yet, so this unforced refresh is not held back by the client's
    // skip window.
    platform::Task<void>::spawn(platform::mainExecutor(), [weak]() -> Awaitable<void> {
        if (auto services = weak.lock()) {
            co_await services->refresh(false);
        }
    });
}

void AppServices::tick()
{
    std::weak_ptr<AppServices> weak = weak_from_this();
    platform::Task<void>::spawn(platform::mainExecutor(), [weak]() -> Awaitable<void> {
        // The strong references end with this block, so the model is not kept alive by it while
        // the refresh below is suspended.
        if (auto services = weak.lock()) {
            auto model = services->m_model.lock();
            if (model && model->recording && services->m_analytics) {
                services->m_analytics->active("recording", services->m_dependencies.clock->date());
            }
        }
        if (auto services = weak.lock()) {
            // Most ticks fetch nothing: after an attempt at 0 s, those at 60 to 240 s fall in the
            // client's 300 s window, and the first one at or past 300 s tries again. The access
            // check in refresh() still runs on every tick.
            co_await services->refresh(false);
        }
    });
}

Awaitable<void> AppServices::refresh(bool force)
{
    // Keeps the coordinator alive while stop() or the fetch is suspended.
    auto self = shared_from_this();
    // Checked before the fetch and without needing a client, so a blocked recording stops even
    // when the network does not answer.
    if (auto model = m_model.lock(); model && model->policyAccessBlocked()) {
        model->sendChange();
        if (model->recording) {
            co_await model->stop();
        }
    }
    if (!m_client) {
        co_return;
    }
    auto client = m_client;
    AppPolicyClient::Refresh outcome = co_await client->refresh(m_dependencies.clock->date(), force);
    // Locked again, because the model may have been released during the fetch.
    auto model = m_model.lock();
    if (!model) {
        co_return;
    }
    switch (outcome) {
    case AppPolicyClient::Refresh::renewed:
        model->serviceStatus = refreshedStatus;
        break;
    case AppPolicyClient::Refresh::failed:
    case AppPolicyClient::Refresh::rejected:
        model->serviceStatus = refreshFailedStatus;
        break;
    // A skipped refresh keeps the earlier status text, so routine ticks do not erase the last real
    // result.
    case AppPolicyClient::Refresh::skipped:
        break;
    }
    // Runs for every outcome: after a failure or rejection it applies the policy the store still
    // holds. After a newly accepted one, onChange has already applied it, so it is applied a
    // second time.
    model->applyServicePolicy(client->store().policy(), m_version);
    model->sendChange();
}

void AppServices::checkForUpdates()
{
    auto model = m_model.lock();
    // The request is dropped, not postponed, while the model is recording, busy or still has movie
    // tasks; the caller gets no answer.
    if (!model || model->recording || model->busy || !model->movieTasks.empty() || !model->hostEvent) {
        return;
    }
    model->hostEvent("checkForUpdates", platform::Json::object());
}

void AppServices::openUpdateDownload()
{
    auto model = m_model.lock();
    // Needs both an accepted address and a host callback, and unlike the update check it also
    // works during a recording.
    if (!m_downloadURL || !model || !model->hostEvent) {
        return;
    }
    model->hostEvent("openUpdateDownload", platform::Json { { "url", *m_downloadURL } });
}

} // namespace orvek
