// Building the app model: settings, shortcut controller, storage (with the one-time move of the
// earlier product's folder), permission controller, session store and export roots; then the
// services: product services, the session list with its 60 s expiry sweep, the shortcuts, the
// settings snapshot and the speech-model preparation or the audio verification.

#include "OrvekNative/App/AppModel.h"

#include "DictationCore/Facade/VoiceTypingRecorder.h"
#include "DictationCore/Speech/VoiceTypingError.h"
#include "NativePermissionBridge/NativePermissionBridge.h"
#include "OrvekNative/AI/AIPrivateCredential.h"
#include "OrvekNative/Design/TooltipAnchor.h"
#include "OrvekNative/Drawing/GestureFeedbackOverlay.h"
#include "OrvekNative/Frames/FrameWriter.h"
#include "OrvekNative/Movie/WalkthroughMovie.h"
#include "OrvekNative/Permissions/PermissionDragGuide.h"
#include "OrvekNative/Screen/ScreenRecorder.h"
#include "OrvekNative/Services/AppMigrations.h"
#include "OrvekNative/Services/AppServices.h"
#include "OrvekNative/Services/LegalAcceptance.h"
#include "OrvekNative/Shell/AppIdentity.h"
#include "OrvekNative/Shell/MicrophoneRecoveryController.h"
#include "OrvekNative/Shell/RealEnvironment.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/MainLoop.h"
#include "Platform/Files/CocoaError.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Pasteboard/Pasteboard.h"
#include "Platform/Pasteboard/RefusingPasteboard.h"
#include "Platform/Screen/ScreenCaptureModel.h"
#include "Platform/UI/FolderChooser.h"
#include "Platform/UI/Panel.h"
#include "SupportCore/OrvekApplicationSupport.h"
#include "Platform/Workspace/WorkspaceModel.h"

#include <cassert>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace orvek {

namespace {

// Set to true while storage is prepared for a fresh install, and removed once the first-launch
// event has been tracked. Being a stored preference, it outlasts a process that ends before the
// event could be sent.
constexpr const char* firstLaunchPendingKey = "orvek.analytics.firstLaunchPending";
constexpr const char* saveFolderPathKey = "saveFolderPath";

// The stored JSON data of a setting decoded, or nothing when it is absent, not data or does not
// decode.
template <class Value>
std::optional<Value> storedSetting(const platform::PreferencesStore& preferences, std::string_view key)
{
    // Absent data, malformed JSON and a failed decode all come back as nothing, so a caller needs
    // just one value_or for its default. The stored bytes are left as they are.
    auto data = preferences.data(key);
    if (!data) {
        return std::nullopt;
    }
    try {
        return platform::decodeJson<Value>(platform::parseJson(*data));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

AppModel::DocumentsAccess bridgeDocumentsAccess()
{
    // Granted is asked first and denied second; when the bridge confirms neither, the answer is
    // unknown. Export roots inside Documents need granted, so unknown holds them back just as
    // denied does.
    if (QZDocumentsAccessGranted()) {
        return AppModel::DocumentsAccess::granted;
    }
    return QZDocumentsAccessDenied() ? AppModel::DocumentsAccess::denied : AppModel::DocumentsAccess::unknown;
}

void bridgeDocumentsRequest(std::function<void(bool)> completion)
{
    // The bridge runs the completion exactly once, on the main loop: the heap copy is freed there.
    auto* context = new std::function<void(bool)>(std::move(completion));
    // The callback captures nothing, so it converts to a plain function pointer; the completion
    // travels through the opaque context argument instead.
    QZRequestDocumentsAccess(
        [](void* opaque, bool granted) {
            // Ownership is taken before the call, so the heap copy is freed even if the completion
            // throws. An empty completion is skipped, as calling an empty std::function would
            // throw.
            std::unique_ptr<std::function<void(bool)>> owned(static_cast<std::function<void(bool)>*>(opaque));
            if (*owned) {
                (*owned)(granted);
            }
        },
        context);
}

// Whether `path` is the Documents folder or lies below it (both standardized).
bool insideDocuments(const std::filesystem::path& path, const std::filesystem::path& documents)
{
    // The slash added to the prefix keeps sibling folders out: with documents at
    // /home/a/Documents, the path /home/a/Documents/Orvek counts as inside but
    // /home/a/DocumentsOld does not. The equality test covers the folder itself, which has no
    // trailing slash to match.
    auto folder = platform::files::standardizedPath(documents).string();
    auto candidate = platform::files::standardizedPath(path).string();
    return candidate == folder || candidate.starts_with(folder + "/");
}

} // namespace

// Maps the real environment onto the model's dependencies, handing the same clock, windows and
// workspace objects to several consumers so that they work on one state. Members not set here keep
// their defaults, which the constructor replaces where it needs a value. real.directories must not
// be null, since it is dereferenced for the credential URL.
AppModel::Dependencies AppModel::Dependencies::standard(const RealEnvironment& real, std::vector<std::string> arguments)
{
    Dependencies dependencies;
    dependencies.preferences = real.preferences;
    dependencies.clock = real.clock;
    dependencies.arguments = std::move(arguments);
    dependencies.bundle = real.bundle;
    dependencies.environment = real.environment;
    dependencies.directories = real.directories;
    dependencies.credentialURL = AIPrivateCredential::defaultURL(*real.directories);
    dependencies.https = real.https;
    dependencies.resultPasteboard = real.pasteboard;
    dependencies.workspace = real.workspace;
    dependencies.folderChooser = real.folderChooser;

    dependencies.shortcuts.hotKeys = real.hotKeys;
    dependencies.shortcuts.eventTaps = real.eventTaps;
    dependencies.shortcuts.trust = real.accessibilityTrust;
    dependencies.shortcuts.clock = real.clock;
    dependencies.shortcuts.eventMonitors = real.eventMonitors;
    dependencies.shortcuts.workspace = real.workspace;
    dependencies.permissions.windows = real.windows;
    dependencies.permissions.workspace = real.workspace;

    dependencies.windows = real.windows;
    dependencies.eventMonitors = real.eventMonitors;
    dependencies.accessibilityTrust = real.accessibilityTrust;
    dependencies.accessibilityTree = real.accessibilityTree;
    dependencies.screen
        = std::make_shared<ScreenRecorder>(real.screenCapture, real.windows, AppIdentity::from(real.bundle), real.clock);
    dependencies.writer = std::make_shared<FrameWriter>();
    dependencies.gestureFeedback = std::make_shared<GestureFeedbackOverlay>(real.windows, real.clock);

    // This choice decides whether live dictation is reachable at all. With dictation, modelLoader,
    // prewarmInput and the recovery facade keep their defaults; without it, each of them gets a
    // stand-alone replacement below.
    if (real.dictation) {
        dependencies.microphone = std::make_shared<VoiceTypingRecorder>(VoiceTypingRecorder::Facade::live(), real.clock);
        dependencies.speechModelsFolder = real.dictation->modelsFolder;
    } else {
        // Without a sound server the dictation facade was never configured: nothing may call into
        // it. The speech preparation and a start fail at once with the reason, the warm-up does
        // nothing and the recovery panel finds no devices.
        const std::string reason = real.soundError.value_or("No sound server is available.");
        // The co_return after the throw is not reached, but it makes the body a coroutine, so the
        // error is delivered through the awaitable instead of escaping from the plain call. The
        // reason is captured by value because the local string ends with this function.
        dependencies.modelLoader = [reason]() -> platform::Awaitable<void> {
            throw VoiceTypingError::message(reason);
            co_return;
        };
        using Identifier = VoiceTypingRecorder::Facade::Identifier;
        VoiceTypingRecorder::Facade facade;
        facade.startDictation = [reason](VoiceTypingRecorder::SessionStart) -> platform::Awaitable<platform::Json> {
            throw VoiceTypingError::message(reason);
            co_return platform::Json {};
        };
        // Stopping answers with an empty JSON object and cancelling with true, although no session
        // can have begun. A caller that cleans up after the failed start therefore meets no second
        // error.
        facade.stopDictation = [](Identifier, Identifier) -> platform::Awaitable<platform::Json> {
            co_return platform::Json::object();
        };
        facade.stopDictationCapture = [](Identifier, Identifier) -> platform::Awaitable<platform::Json> {
            co_return platform::Json::object();
        };
        facade.switchDictationInputDevice = [](std::string, Identifier) -> platform::Awaitable<bool> { co_return false; };
        facade.cancelDictation = [](Identifier, Identifier) -> platform::Awaitable<bool> { co_return true; };
        dependencies.microphone = std::make_shared<VoiceTypingRecorder>(std::move(facade), real.clock);
        dependencies.prewarmInput = [] {};
        auto& recovery = dependencies.microphoneRecoveryFacade;
        recovery.startAudioDeviceMonitoring = [](std::function<void(platform::Json)>) -> platform::Awaitable<bool> {
            co_return false;
        };
        recovery.listAudioDevices = []() -> platform::Awaitable<platform::Json> { co_return platform::Json::array(); };
        recovery.stopAudioDeviceMonitoring = []() -> platform::Awaitable<void> { co_return; };
        recovery.setAudioDevice = [](std::string) -> platform::Awaitable<bool> { co_return false; };
    }
    return dependencies;
}

// Construction has two phases. The constructor cannot use weak_from_this or shared_from_this,
// because no shared_ptr owns the object yet; the recovery panel and startServices therefore come
// after the shared_ptr exists.
std::shared_ptr<AppModel> AppModel::create(Dependencies dependencies)
{
    auto model = std::shared_ptr<AppModel>(new AppModel(std::move(dependencies)));
    // The recovery panel shows where the recording surfaces do, with the same web surfaces.
    MicrophoneRecoveryController::Environment recovery;
    recovery.facade = model->m_dependencies.microphoneRecoveryFacade;
    recovery.windows = model->m_windows;
    recovery.eventMonitors = model->m_dependencies.eventMonitors;
    // The factory is copied into the closure, so the panel does not reach back into the model's
    // dependencies for it. Without a factory, makeSurface keeps the default of the controller's
    // environment.
    if (auto makeWebSurface = model->m_dependencies.makeWebSurface) {
        recovery.makeSurface = [makeWebSurface](AppModel& owner, const std::string& surface, const std::string& appearance) {
            return makeWebSurface(owner, std::nullopt, surface, appearance);
        };
    }
    model->microphoneRecovery = MicrophoneRecoveryController::create(std::move(recovery));
    if (model->m_dependencies.startServices) {
        model->startServices();
    }
    return model;
}

// Gives up this reference and runs the main loop until the model and its permission controller are
// both gone, which lets pending tasks that still hold them finish. The caller should move its
// pointer in: a copy kept outside keeps the model alive, and the wait then lasts the full 5
// seconds.
void AppModel::release(std::shared_ptr<AppModel> model)
{
    auto& loop = platform::MainLoop::shared();
    std::weak_ptr<AppModel> weakModel = model;
    std::weak_ptr<PermissionController> weakPermissions = model->permissions;
    model.reset();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Checks every 20 ms whether both weak pointers have expired or the time limit has passed. The
    // lambda refers to locals of this function, so the watch is cancelled before they go out of
    // scope.
    auto watch = loop.scheduleRepeating(std::chrono::milliseconds(20), [&] {
        if ((weakModel.expired() && weakPermissions.expired()) || std::chrono::steady_clock::now() > end) {
            loop.stop();
        }
    });
    loop.run();
    watch.cancel();
    loop.drain();
}

// The order of the steps matters because later ones read members set by earlier ones.
// Collaborators are moved out of m_dependencies, so afterwards the model's own members must be
// used, not the emptied entries there. Services are not started here.
AppModel::AppModel(Dependencies dependencies)
    : m_dependencies(std::move(dependencies))
    , m_aiOptions(AIOptions::defaultSettings())
{
    assert(m_dependencies.preferences);
    if (!m_dependencies.clock) {
        m_dependencies.clock = platform::defaultClock();
    }
    // Step 1: the owned collaborators and the values construction computes.
    // What the dependencies give moves into the model's own members; empty ones take the defaults.
    auto& given = m_dependencies;
    resultPasteboard
        = given.resultPasteboard ? std::move(given.resultPasteboard) : std::make_shared<platform::RefusingPasteboard>();
    workspace = given.workspace ? std::move(given.workspace) : std::make_shared<platform::WorkspaceModel>();
    documentsAccess = given.documentsAccess ? std::move(given.documentsAccess) : bridgeDocumentsAccess;
    requestDocumentsAccess
        = given.requestDocumentsAccess ? std::move(given.requestDocumentsAccess) : bridgeDocumentsRequest;
    documentsDirectory = directories().documentsDirectory();
    folderChooser = given.folderChooser ? std::move(given.folderChooser) : platform::cancellingFolderChooser();
    microphoneMeter = std::make_shared<MicrophoneMeter>();
    microphone = std::move(given.microphone);
    screen = std::move(given.screen);
    writer = std::move(given.writer);
    gestureFeedback = std::move(given.gestureFeedback);
    modelLoader = std::move(given.modelLoader);
    m_aiAvailable = !electronMode();
    exitProcess = given.exit ? std::move(given.exit) : [](int status) { std::exit(status); };
    hideTooltip = [] {
        if (auto anchor = TooltipAnchor::current())
            anchor->hide();
    };

    // Steps 2 to 5: the settings and the shortcut controller (not started).
    const auto& preferences = *m_dependencies.preferences;
    // An absent preference counts as true, so stroke numbers are shown until the user turns them
    // off.
    m_showStrokeNumbers = preferences.boolean(showStrokeNumbersKey).value_or(true);
    shortcutController = ShortcutController::create(m_dependencies.preferences, {}, m_dependencies.shortcuts);
    m_aiOptions = storedSetting<AIOptions>(preferences, aiOptionsKey).value_or(AIOptions::defaultSettings());
    m_options = storedSetting<CaptureOptions>(preferences, captureOptionsKey).value_or(CaptureOptions {});

    // Steps 6 to 12.
    m_fixtureMode = !m_dependencies.startServices || hasArgument("--snapshot") || hasArgument("--verify-audio");
    // Reads m_fixtureMode, m_options, documentsDirectory and documentsAccess, so all four must be
    // set before this call. It also leaves m_dependencies.store filled, which startServices and
    // reload depend on.
    prepareStorage();
    prepareRecordingSurfaces();
}

AppModel::~AppModel() = default;

const platform::UserDirectories& AppModel::directories() const
{
    // Without given folders, the running user's (what tests that pass none read); the program
    // passes the composition root's.
    return m_dependencies.directories ? *m_dependencies.directories : platform::SystemUserDirectories::shared();
}

platform::Bundle AppModel::mainBundle() const
{
    return m_dependencies.bundle ? *m_dependencies.bundle : platform::Bundle::main();
}

// Does not return to its caller: a given fatal handler runs first and, should it return, the
// exception below ends construction; without a handler the process exits with status 1.
// prepareStorage relies on this, since it goes on to use the folder or store whose absence was
// reported.
void AppModel::storageFailure(const std::string& message)
{
    if (m_dependencies.fatal) {
        m_dependencies.fatal(message);
    } else {
        std::fprintf(stderr, "%s\n", message.c_str());
        std::fflush(stderr);
        std::exit(1);
    }
    throw StorageFailure(message);
}

void AppModel::prepareStorage()
{
    auto& preferences = *m_dependencies.preferences;
    const AppIdentity identity = AppIdentity::from(mainBundle());
    const auto applicationSupport = directories().applicationSupportDirectory();
    // True when the store has to come from the standard location or from prepared storage. A
    // caller that passes just its own store can do without an application support folder; in the
    // other cases a missing folder ends the launch here, which is why the later dereference of
    // applicationSupport needs no test of its own.
    const bool standardStorage = !m_dependencies.store || m_dependencies.preparedStorage;
    // {AS}/{data}; only the standard storage needs it.
    std::filesystem::path storageRoot;
    if (applicationSupport) {
        storageRoot = *applicationSupport / identity.applicationSupportName;
    } else if (standardStorage) {
        storageFailure(std::string("Cannot create local storage: ") + PreparedAppStorageError().what());
    }

    // Step 8: storage preparation and the first-launch flag.
    if (m_dependencies.preparedStorage) {
        // Prepared storage already knows whether the install is fresh, so the migration is not run
        // again. It is also skipped for a given store and in fixture mode, where m_freshInstall
        // keeps its earlier value.
        m_freshInstall = m_dependencies.preparedStorage->freshInstall;
    } else if (!m_dependencies.store && !m_fixtureMode) {
        try {
            m_freshInstall = AppStorageMigration::prepare(*applicationSupport, storageRoot, identity.bundleIdentifier);
        } catch (const std::exception& error) {
            storageFailure(std::string("Cannot migrate local storage: ") + error.what());
        }
    }
    // Only recorded here, because the analytics services do not exist yet.
    // trackFirstLaunchIfPending turns the flag into an event once the legal terms are accepted and
    // analytics are available.
    if (m_freshInstall) {
        preferences.setBoolean(firstLaunchPendingKey, true);
    }

    // Steps 9 to 11.
    legalAccepted = LegalAcceptance::isAccepted(preferences, m_dependencies.clock->date());
    if (!m_fixtureMode && !m_dependencies.permissions.windows) {
        // Panels need windows to live in; without the program's, an empty window-server model.
        m_dependencies.permissions.windows
            = std::make_shared<platform::ApplicationWindows>(std::make_shared<platform::ScreenCaptureModel>());
    }
    m_dependencies.permissions.stillGuideRow = PermissionDragGuide::showsStillRow(m_dependencies.arguments);
    permissions = PermissionController::create(PermissionController::Fixture { m_fixtureMode }, m_options,
        m_dependencies.preferences, PermissionController::FreshInstall { m_freshInstall }, m_dependencies.permissions);
    // A negative stored value is replaced by the default, while zero is kept as a value of its
    // own. When nothing is stored, m_retentionDays stays as initialised.
    if (auto days = preferences.integer(retentionDaysKey)) {
        m_retentionDays = *days < 0 ? defaultRetentionDays : *days;
    }

    // Step 12: the session store and the export roots.
    bool exportRoots = true;
    if (m_dependencies.preparedStorage) {
        // Must be read before the next line fills the same member, otherwise it would always find
        // a store. Prepared storage gets export roots unless the caller also gave a store; in both
        // cases the prepared store is the one used.
        exportRoots = !m_dependencies.store;
        m_dependencies.store = m_dependencies.preparedStorage->store;
    } else if (m_dependencies.store) {
        exportRoots = false;
    } else {
        try {
            m_dependencies.store = std::make_shared<SessionStore>(storageRoot / "Sessions", m_dependencies.clock);
        } catch (const std::exception& error) {
            storageFailure(std::string("Cannot create local storage: ") + error.what());
        }
    }
    if (exportRoots && applicationSupport) {
        setUpExportRoots(*applicationSupport, identity);
    }
}

// Chooses the preferred save folder and a fallback and hands both to the store, with the two
// checks that guard deletion and creation. Without a stored folder, the preferred one is the
// display name's folder inside Documents, so it depends on Documents access.
void AppModel::setUpExportRoots(const std::filesystem::path& applicationSupport, const AppIdentity& identity)
{
    namespace files = platform::files;
    const auto dataFolder = applicationSupport / identity.applicationSupportName;
    const auto fallback = applicationSupport / identity.displayName / "Recordings";
    std::filesystem::path preferred = documentsDirectory / identity.displayName;
    if (auto stored = m_dependencies.preferences->string(saveFolderPathKey)) {
        // The earlier internal save locations are never used as the save folder.
        auto path = files::standardizedPath(*stored);
        // Both sides are standardized, so another spelling of the same path is still recognised. A
        // match moves the preferred root to the fallback; any other stored path is used exactly as
        // it was stored.
        bool earlier = path == files::standardizedPath(dataFolder / identity.displayName)
            || path == files::standardizedPath(dataFolder / identity.displayName / "Recordings");
        preferred = earlier ? fallback : std::filesystem::path(*stored);
    }
    // Roots inside Documents need Documents access: without it they are neither deleted nor created.
    auto documents = documentsDirectory;
    // The closures hold copies of the path and the access function, not the model, so they stay
    // valid however long the exports live. Access is asked again at each call, so a grant given
    // later takes effect without setting up the roots again.
    auto access = documentsAccess;
    auto canDeleteRoot = [documents, access](const std::filesystem::path& root) {
        return !insideDocuments(root, documents) || access() == DocumentsAccess::granted;
    };
    auto prepareRoot = [documents, access](const std::filesystem::path& root) {
        if (insideDocuments(root, documents) && access() != DocumentsAccess::granted) {
            // Throwing before createDirectory reports the missing permission as an ordinary write
            // error for this root and leaves the disk untouched.
            throw platform::CocoaError(platform::CocoaError::Code::fileWriteNoPermission, root);
        }
        files::createDirectory(root, files::IntermediateDirectories::create);
    };
    m_dependencies.store->setExports(std::make_shared<SessionExports>(preferred, fallback, canDeleteRoot, prepareRoot));
}

// Wires the callbacks, then creates services, loads the list and starts the timer. The callbacks
// capture weak pointers because the model owns the controllers that store them; strong ones would
// form a cycle and keep the model alive.
void AppModel::startServices()
{
    std::weak_ptr<AppModel> weak = weak_from_this();
    permissions->onSetupCompleted = [weak] {
        if (auto model = weak.lock()) {
            model->schedulePreparationAfterPermissions();
        }
    };
    shortcutController->analyticsChanged = [weak](const std::string& id, const std::string& previous,
                                               const std::string& value, const std::string& type,
                                               const std::string& previousShortcut, const std::string& newShortcut) {
        if (auto model = weak.lock()) {
            model->reportShortcutChange(id, previous, value, type, previousShortcut, newShortcut);
        }
    };
    servicesRequested = true;
    // Nothing of this process records or makes a movie yet: a staging folder below the store is
    // what an earlier process left when it ended in the middle of a recording.
    if (m_dependencies.store) {
        WalkthroughMovie::removeAbandonedStaging(m_dependencies.store->root());
    }
    // Services are created before the first-launch check, since that check needs product analytics
    // to exist. Without acceptance both are skipped and the pending flag remains stored.
    if (legalAccepted) {
        createServices();
        trackFirstLaunchIfPending();
    }
    reload();
    registerShortcuts();
    track(ProductEvent::settingsSnapshot, analyticsSettings());
    // Each tick spawns a main-executor task that locks the model only while it reloads, so neither
    // the timer nor a waiting task prolongs the model's life. The direct reload above means the
    // first sweep does not wait for a tick.
    retentionTimer = platform::Timer::repeating(
        platform::mainExecutor(), std::chrono::seconds(60),
        [weak] {
            platform::Task<void>::spawn(platform::mainExecutor(), [weak]() -> platform::Awaitable<void> {
                if (auto model = weak.lock()) {
                    model->reload();
                }
                co_return;
            });
        },
        m_dependencies.clock);

    const auto& arguments = m_dependencies.arguments;
    auto verify = std::ranges::find(arguments, std::string_view("--verify-audio"));
    // The flag needs two values after it. For app, --verify-audio, in, out the distance from the
    // flag to the end is 3 and the verification runs; with one path it is 2 and the ordinary
    // preparation is scheduled. The constructor turns on fixture mode for the flag alone, whatever
    // follows it.
    if (verify != arguments.end() && arguments.end() - verify >= 3) {
        // The verification holds the model until it ends the process.
        auto model = shared_from_this();
        std::filesystem::path input = *(verify + 1);
        std::filesystem::path output = *(verify + 2);
        platform::Task<void>::spawn(platform::mainExecutor(), [model, input, output]() -> platform::Awaitable<void> {
            // The verification starts only after preparation has completed, and both run in one
            // task so that their order is fixed.
            co_await model->prepare();
            co_await model->verifyAudio(input, output);
        });
    } else {
        schedulePreparationAfterPermissions();
    }
}

void AppModel::createServices()
{
    // A given factory replaces the standard services entirely, so the version and the application
    // support root below are not worked out. Either way shared_from_this requires that the model
    // is already owned by a shared_ptr.
    if (m_dependencies.makeServices) {
        appServices = m_dependencies.makeServices(shared_from_this());
        return;
    }
    auto version = mainBundle().string("CFBundleShortVersionString").value_or("0.0.0");
    AppServices::Dependencies services;
    services.bundle = m_dependencies.bundle;
    services.arguments = m_dependencies.arguments;
    services.clock = m_dependencies.clock;
    services.https = m_dependencies.https;
    // Both values are needed to work out the root; if either is missing, applicationSupportRoot
    // keeps its default.
    if (m_dependencies.directories && m_dependencies.environment) {
        services.applicationSupportRoot
            = OrvekApplicationSupport::rootURL(*m_dependencies.directories, *m_dependencies.environment);
    }
    appServices = AppServices::create(shared_from_this(), version, std::move(services));
}

void AppModel::trackFirstLaunchIfPending()
{
    auto& preferences = *m_dependencies.preferences;
    // Comparing with true treats an absent flag and a stored false alike. An early return leaves
    // the flag in place, so a later call can still send the event; removing it after tracking
    // keeps later launches from counting again.
    if (!legalAccepted || !productAnalytics() || preferences.boolean(firstLaunchPendingKey) != true) {
        return;
    }
    track(ProductEvent::firstLaunch);
    preferences.removeObject(firstLaunchPendingKey);
}

void AppModel::reportShortcutChange(const std::string& id, const std::string& previous, const std::string& value,
    const std::string& type, const std::string& previousShortcut, const std::string& newShortcut)
{
    // The id becomes part of the setting's name, so record is reported as shortcut_record.
    reportSettingChange("shortcut_" + id, previous, value,
        { { "shortcut_type", type }, { "previous_shortcut", previousShortcut }, { "new_shortcut", newShortcut } });
}

void AppModel::registerShortcuts()
{
    std::weak_ptr<AppModel> weak = weak_from_this();
    // Maps shortcut ids to actions; an unknown id does nothing. Capture and draw share
    // captureManual and differ only in its argument. All three callbacks are in place before
    // start, so an event that arrives as soon as the controller runs finds its handler.
    shortcutController->trigger = [weak](const std::string& id) {
        auto model = weak.lock();
        if (!model) {
            return;
        }
        if (id == "record") {
            model->toggle();
        } else if (id == "capture") {
            model->captureManual(false);
        } else if (id == "draw") {
            model->captureManual(true);
        }
    };
    shortcutController->drawPhase = [weak](ModifierGestureDecision::Output output) {
        if (auto model = weak.lock()) {
            model->handleDrawShortcut(output);
        }
    };
    shortcutController->notify = [weak](const std::string& message) {
        if (auto model = weak.lock()) {
            model->setMessage(message);
        }
    };
    shortcutController->start();
}

// Runs at launch and on each timer tick. The sweep and the list have separate try blocks, so a
// failed cleanup still lets the list load. The store must exist.
void AppModel::reload()
{
    auto& store = *m_dependencies.store;
    // Steps 1 to 3: the sweep and the expiry notice.
    std::set<platform::UUID> excluding;
    // The session being recorded is kept out of the sweep, which could otherwise remove its folder
    // while captures are still being written there.
    if (active) {
        excluding.insert(active->id);
    }
    try {
        store.sweep(m_dependencies.clock->date(), excluding);
        // A successful sweep arms the failure notice again and clears it where it is still shown;
        // other messages are left alone.
        expiryCleanupFailureReported = false;
        if (m_message == expiryNotice) {
            setMessage("");
        }
        if (noticeMessage == expiryNotice) {
            noticeMessage = "";
        }
    } catch (const std::exception&) {
        // The notice appears once per run of failures instead of every minute. It does not replace
        // a lasting message: in that case the flag stays false, so the next failing sweep tries
        // again to show it.
        if (!expiryCleanupFailureReported
            && (m_message.empty() || m_message == expiryNotice || isTransientMessage(m_message))) {
            expiryCleanupFailureReported = true;
            setMessage(expiryNotice);
        }
    }

    // Steps 4 to 9: the list and the work of sessions that are gone.
    try {
        detailCache.reset();
        reloadSessionList();
        captureUndoHistory.retainExisting(store);
        std::vector<platform::UUID> goneMovies;
        // Ids are collected first and erased afterwards, because erasing from the map inside this
        // loop would invalidate the iterator it is using.
        for (const auto& [sessionID, task] : movieTasks) {
            if (!store.contains(sessionID)) {
                goneMovies.push_back(sessionID);
            }
        }
        for (const auto& sessionID : goneMovies) {
            // The task is cancelled while the map still holds it, then its entry and its published
            // state are dropped, so no movie progress remains for a session that is gone.
            movieTasks.at(sessionID).cancel();
            movieTasks.erase(sessionID);
            movieStates.mutate([&](auto& states) { states.erase(sessionID); });
        }
        std::vector<platform::UUID> goneProcessing;
        for (const auto& [sessionID, task] : processingTasks) {
            if (!store.contains(sessionID)) {
                goneProcessing.push_back(sessionID);
            }
        }
        for (const auto& sessionID : goneProcessing) {
            cancelProcessing(sessionID);
        }
        // An open result is dismissed once its session has left the store, since it would
        // otherwise refer to data that no longer exists.
        if (resultSessionID && !store.contains(*resultSessionID)) {
            dismissResult();
        }
    } catch (const std::exception&) {
        logger().error("Could not load your sessions. Try reopening Orvek.");
        setMessage(loadFailedMessage);
    }
}

} // namespace orvek
