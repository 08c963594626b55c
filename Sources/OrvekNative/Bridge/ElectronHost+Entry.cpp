// The Electron mode of the program: the protocol output, the storage, the host and its sinks.

#include "OrvekNative/App/PreparedAppStorage.h"
#include "OrvekNative/Audio/SessionAudioPlayers.h"
#include "OrvekNative/Bridge/ElectronAnalyticsForwarder.h"
#include "OrvekNative/Bridge/ElectronHost.h"
#include "OrvekNative/Bridge/ElectronNetworkRelay.h"
#include "OrvekNative/Services/AppServices.h"
#include "OrvekNative/Shell/AppIdentity.h"
#include "OrvekNative/Shell/RealEnvironment.h"
#include "OrvekNative/Shell/TutorialPreferences.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/MainLoop.h"
#include "Platform/Files/UserDirectories.h"
#include "Platform/Process/DescriptorOutput.h"
#include "Platform/UI/MotionPreference.h"
#include "Platform/UI/Panel.h"
#include "SupportCore/OrvekDiagnosticLogger.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <unistd.h>

namespace orvek {

namespace {

const OrvekDiagnosticLogger& electronEntryLogger()
{
    static const OrvekDiagnosticLogger logger("ai.orvek.native", "ElectronHost");
    return logger;
}

// The product services of Electron mode: made as the model makes them by default, with analytics
// handed to the front end through the process-wide analytics queue instead of the analytics
// worker.
decltype(AppModel::Dependencies::makeServices) electronServices(const RealEnvironment& real,
    std::shared_ptr<platform::PreferencesStore> defaults, std::vector<std::string> arguments)
{
    return [defaults, arguments, bundle = real.bundle, environment = real.environment,
               supportRoot = real.applicationSupportRoot, https = real.https](const std::shared_ptr<AppModel>& model) {
        // The analytics worker keeps its installation identifier in the preferences of its own
        // home, its container in the support folder.
        auto workerPreferences = platform::preferencesFolder(
            ElectronAnalyticsForwarder::workerHome(supportRoot, bundle.bundleIdentifier().value_or("")));
        AppServices::Dependencies services;
        services.bundle = bundle;
        services.arguments = arguments;
        services.clock = model->clock();
        services.https = https;
        services.applicationSupportRoot = supportRoot;
        services.analytics.bridge
            = std::make_shared<ElectronAnalyticsForwarder>(defaults, bundle, environment, workerPreferences);
        auto version = bundle.string("CFBundleShortVersionString").value_or("0.0.0");
        return AppServices::create(model, version, std::move(services));
    };
}

} // namespace

void ElectronHost::runAndExit(const RealEnvironment& real, const std::vector<std::string>& arguments)
{
    // A shell that closed its end of the pipe would otherwise kill the process at the next line
    // with SIGPIPE; ignored, the write fails with EPIPE and the host shuts down in order.
    std::signal(SIGPIPE, SIG_IGN);

    std::shared_ptr<platform::DescriptorOutput> output = platform::DescriptorOutput::takeStandardOutput();
    if (!output) {
        std::cerr << "Orvek: the protocol output could not be kept.\n";
        std::exit(1);
    }

    const auto& user = *real.directories;
    auto identity = AppIdentity::from(real.bundle);
    // With "--electron-fixture" the model prepares its storage itself, and a failure there ends
    // the process the model's way.
    std::optional<PreparedAppStorage> storage;
    if (std::ranges::find(arguments, "--electron-fixture") == arguments.end()) {
        try {
            storage = PreparedAppStorage::prepare(user, identity);
        } catch (const std::exception&) {
            electronEntryLogger().error("Local storage could not be prepared at start.");
            // Written before any host exists, so not through send(); a failed write changes
            // nothing.
            (void)output->writeAll("{\"event\":\"startupFailure\",\"value\":{\"reason\":\"storage\"}}\n");
            std::exit(1);
        }
    }

    auto defaults = real.preferences;
    int status = 0;
    Environment environment;
    environment.write = [output](std::string_view line) { return output->writeAll(line); };
    environment.exit = [&status](int code) {
        status = code;
        platform::MainLoop::shared().stop();
    };
    environment.startReader = [](platform::LineReader::Handlers handlers) {
        return platform::LineReader::start(
            STDIN_FILENO, maximumBufferedInput, platform::mainExecutor(), std::move(handlers));
    };
    environment.defaults = defaults;
    environment.prepareTutorial = [defaults](bool themeSetupRequired) {
        return TutorialPreferences(defaults).prepare(themeSetupRequired);
    };
    environment.identity = identity.diagnostics();
    // The relay is made once the host exists (its lines go through the host); until then there is
    // nothing to hand it or close.
    auto relay = std::make_shared<std::shared_ptr<ElectronNetworkRelay>>();
    environment.relayReceive = [relay](const platform::Json& message) {
        if (*relay) {
            (*relay)->receive(message);
        }
    };
    environment.relayClose = [relay] {
        if (*relay) {
            (*relay)->close();
        }
    };

    // Everything from the model on runs as the main loop's first work: the model reports analytics
    // while it is built, and the analytics queue, the relay and the host belong to the main loop.
    std::shared_ptr<AppModel> model;
    std::shared_ptr<ElectronHost> host;
    platform::MainLoop::shared().post([&] {
        auto dependencies = AppModel::Dependencies::standard(real, arguments);
        dependencies.preparedStorage = std::move(storage);
        dependencies.startServices = true;
        dependencies.makeServices = electronServices(real, defaults, arguments);
        model = AppModel::create(std::move(dependencies));

        // The windows model holds the reduce-motion setting the views read; the host refreshes it
        // from the desktop's setting at every snapshot.
        // Session playback sounds through the sound server, reached when a session is first
        // loaded; without one the playback runs silently (the session's audio is unavailable).
        environment.playback
            = std::make_shared<SessionPlaybackClock>(std::make_shared<SessionPlayback>(sessionAudioPlayers()));
        environment.windows = real.windows;
        environment.readReduceMotion = platform::systemReducesMotion;
        host = create(model, std::move(environment));
        sharedSlot() = host;
        std::weak_ptr<ElectronHost> weak = host;

        OrvekDiagnosticLogger::configure([](const std::string& event, const std::string& category, int line) {
            platform::MainLoop::shared().post([event, category, line] {
                if (auto host = ElectronHost::shared()) {
                    host->emit("diagnostic",
                        platform::Json { { "event", event }, { "component", category }, { "sourceLine", line } });
                }
            });
        });
        *relay = ElectronNetworkRelay::create([weak](const platform::Json& line) {
            if (auto host = weak.lock()) {
                host->send(line);
            }
        });
        ElectronNetwork::setShared(*relay);
        ElectronAnalyticsForwarder::installOutput([weak](const platform::Json& payload) {
            if (auto host = weak.lock()) {
                host->emit("analytics", payload);
            }
        });
        // What product analytics reported while the model was built goes out before "ready".
        for (auto& payload : ElectronAnalyticsForwarder::takePending()) {
            host->emit("analytics", std::move(payload));
        }

        host->start();
    });
    platform::MainLoop::shared().run();
    sharedSlot().reset();
    host.reset();
    if (model) {
        AppModel::release(std::move(model));
    }
    std::exit(status);
}

} // namespace orvek
