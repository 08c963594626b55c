/*
 * Builds the host around the application model, starts its periodic publication and its input, and
 * carries out the shutdown. create() wires the model's callbacks to the new host, and start() then
 * sets the timers and the reader going. From there, model callbacks, timer ticks and reader
 * handlers each lock a weak pointer before they act, so one that comes late finds no host and does
 * nothing. shutdown() uses m_closing to run its sequence once, and suspends between steps while
 * the model finishes its work.
 */
#include "OrvekNative/Bridge/ElectronHost.h"

#include "OrvekNative/Permissions/PermissionController.h"
#include "OrvekNative/Shell/MicrophoneRecoveryController.h"
#include "OrvekNative/Shortcuts/ShortcutController.h"

#include "Platform/Async/Asio.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/Sleep.h"
#include "Platform/Async/Task.h"

#include <cassert>

namespace orvek {

std::shared_ptr<ElectronHost> ElectronHost::create(std::shared_ptr<AppModel> model, Environment environment)
{
    std::shared_ptr<ElectronHost> host(new ElectronHost(std::move(model), std::move(environment)));
    // Must follow construction: weak_from_this() gives an empty pointer until a shared_ptr owns
    // the object, so callbacks installed from the constructor would never reach the host.
    host->installModelCallbacks();
    return host;
}

std::weak_ptr<ElectronHost>& ElectronHost::sharedSlot()
{
    static std::weak_ptr<ElectronHost> host;
    return host;
}

// Null when the slot was never filled or its host is gone, since the slot does not keep a host
// alive.
std::shared_ptr<ElectronHost> ElectronHost::shared() { return sharedSlot().lock(); }

ElectronHost::ElectronHost(std::shared_ptr<AppModel> model, Environment environment)
    : m_model(std::move(model))
    , m_environment(std::move(environment))
{
    // These four have no fallback, so the caller must supply them.
    assert(m_model && m_environment.write && m_environment.exit && m_environment.defaults);
    if (!m_environment.clock) {
        m_environment.clock = platform::defaultClock();
    }
    // Has to come before the pausePlayback default, which copies this pointer at that moment and
    // would otherwise capture null.
    if (!m_environment.playback) {
        m_environment.playback = std::make_shared<IdlePlaybackClock>();
    }
    if (!m_environment.pausePlayback) {
        m_environment.pausePlayback = [playback = m_environment.playback] { playback->pause(); };
    }
    // What the shutdown closes defaults to the model's own collaborators. The model outlives
    // nothing here: the host owns it, so these hold it weakly only to stay free of a cycle.
    std::weak_ptr<AppModel> weakModel = m_model;
    if (!m_environment.endShortcutRecording) {
        // The controller is looked up when the shutdown calls this, not now, so one given to the
        // model later is still found.
        m_environment.endShortcutRecording = [weakModel] {
            if (auto model = weakModel.lock(); model && model->shortcutController) {
                model->shortcutController->setEditing(false, nullptr);
            }
        };
    }
    if (!m_environment.dismissMicrophoneRecovery) {
        m_environment.dismissMicrophoneRecovery = [weakModel] {
            if (auto model = weakModel.lock(); model && model->microphoneRecovery) {
                model->microphoneRecovery->dismiss();
            }
        };
    }
    if (!m_environment.closePermissionGuide) {
        m_environment.closePermissionGuide = [weakModel] {
            if (auto model = weakModel.lock(); model && model->permissions) {
                model->permissions->closeGuide();
            }
        };
    }
    // The theme setup is pending until the user finished it once; the tutorial follows from it.
    m_model->themeSetupRequired = !m_environment.defaults->boolean("orvek.themeSetupCompleted").value_or(false);
    m_model->tutorialRequired
        = m_environment.prepareTutorial ? m_environment.prepareTutorial(m_model->themeSetupRequired) : false;
}

ElectronHost::~ElectronHost() = default;

void ElectronHost::installModelCallbacks()
{
    // The model stores these callbacks and the host owns the model, so a strong pointer here would
    // keep both alive forever.
    std::weak_ptr<ElectronHost> weak = weak_from_this();
    m_model->publishRecordingPresentation = [weak] {
        if (auto host = weak.lock()) {
            host->publish(true);
        }
    };
    m_model->hostEvent = [weak](const std::string& event, const platform::Json& payload) {
        if (auto host = weak.lock()) {
            host->emit(event, payload);
        }
    };
}

void ElectronHost::start()
{
    std::weak_ptr<ElectronHost> weak = weak_from_this();
    auto executor = platform::mainExecutor();
    m_timer = platform::Timer::repeating(executor, snapshotInterval, [weak] {
        if (auto host = weak.lock()) {
            host->publish(false);
        }
    }, m_environment.clock);
    m_meterTimer = platform::Timer::repeating(executor, realtimeInterval, [weak] {
        if (auto host = weak.lock()) {
            host->publishRealtime();
        }
    }, m_environment.clock);
    emit("ready", platform::Json { { "protocolVersion", 1 }, { "identity", m_environment.identity } });
    publish(true);
    // The reader comes last, so "ready" and the forced snapshot are sent before a request line can
    // arrive.
    if (m_environment.startReader) {
        m_reader = m_environment.startReader(platform::LineReader::Handlers {
            .line =
                [weak](std::string line) {
                    if (auto host = weak.lock()) {
                        host->lineArrived(std::move(line));
                    }
                },
            .end =
                [weak](platform::LineReader::End) {
                    // The reason for the end is dropped, because each one leads to the same
                    // shutdown.
                    if (auto host = weak.lock()) {
                        host->inputEnded();
                    }
                },
        });
    }
}

platform::Awaitable<void> ElectronHost::waitWhile(std::function<bool()> condition)
{
    // Tested before the first sleep, so a condition already false costs no delay. One that clears
    // after 120 ms is noticed at the 150 ms check.
    while (condition()) {
        // A cancelled sleep counts as elapsed: the condition alone ends the wait.
        co_await platform::sleepUnlessCancelled(m_environment.clock, platform::ClockKind::uptime, shutdownPollInterval);
    }
}

platform::Awaitable<void> ElectronHost::shutdown()
{
    // Keeps the host alive across the suspensions below.
    auto self = shared_from_this();
    if (m_environment.relayClose) {
        m_environment.relayClose();
    }
    // A repeated call returns at once, without waiting for the first to finish. The flag is set
    // before the first co_await, so calls made during the waits see it.
    if (m_closing) {
        co_return;
    }
    m_closing = true;
    m_model->prepareForHostShutdown();
    if (m_environment.pausePlayback) {
        m_environment.pausePlayback();
    }
    if (m_environment.endShortcutRecording) {
        m_environment.endShortcutRecording();
    }
    // The conditions are named locals: GCC 12 destroys an owning temporary written inline in a
    // co_await statement twice.
    std::function<bool()> starting = [self]() -> bool { return self->m_model->starting; };
    std::function<bool()> busy = [self]() -> bool { return self->m_model->busy; };
    // Awaited before the recording test, since a start still under way could become a recording
    // after that test had passed.
    co_await waitWhile(starting);
    if (m_model->recording) {
        co_await m_model->stop();
    }
    co_await waitWhile(busy);
    // Only the movie work present now is awaited, one task after the other.
    std::vector<platform::Task<void>> movies;
    // Copied first because the model may change its map while an await below is suspended, which
    // could invalidate the iteration.
    for (const auto& [sessionID, task] : m_model->movieTasks) {
        movies.push_back(task);
    }
    for (const auto& movie : movies) {
        // Caught per task, so if the second of three fails, the third is still awaited.
        try {
            co_await movie.value();
        } catch (const std::exception&) {
            // Movie tasks report their own failures; the shutdown only waits for their end.
        }
    }
    if (m_environment.dismissMicrophoneRecovery) {
        m_environment.dismissMicrophoneRecovery();
    }
    if (m_environment.closePermissionGuide) {
        m_environment.closePermissionGuide();
    }
    // Stopped before the final event, so that no tick can write a line after it.
    m_timer.cancel();
    m_meterTimer.cancel();
    m_shutdownComplete = true;
    emit("shutdownComplete", platform::Json::object());
    m_environment.exit(0);
}

// Lets callers that cannot await begin the shutdown and return immediately. Calling it again is
// harmless, as shutdown() passes its m_closing test only once.
void ElectronHost::startShutdownTask()
{
    auto self = shared_from_this();
    platform::Task<void>::spawn(platform::mainExecutor(), [self]() -> platform::Awaitable<void> {
        co_await self->shutdown();
    });
}

void ElectronHost::inputEnded()
{
    // The reader is done: its thread ends by itself; the object goes with the host.
    startShutdownTask();
}

} // namespace orvek
