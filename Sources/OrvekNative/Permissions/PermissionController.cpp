/*
 * Turns activation notices, a polled change signal and direct calls into refresh runs, one at a
 * time, and publishes what each run finds. Control passes from refresh() through startRun() to
 * run() and then to endRun(), which starts a follow-up when something forced arrived meanwhile.
 * The link between them is m_generation: a forced request raises it, and a run gives up once its
 * own number no longer matches. A run that reaches its end then settles the setup surface, the
 * completion notice and the guide from the details it wrote. None of this state is locked; it
 * relies on the tasks and timers here sharing the main executor.
 */
#include "OrvekNative/Permissions/PermissionController.h"

#include "CaptureCore/Permissions/PermissionPolicy.h"
#include "NativePermissionBridge/NativePermissionBridge.h"
#include "NativePermissionBridge/NativePermissionHost.h"
#include "OrvekNative/Permissions/ExecutorPermissionProbe.h"
#include "Platform/Async/AsyncStream.h"
#include "Platform/Async/Cancellation.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/Sleep.h"
#include "Platform/Notifications/ApplicationNotifications.h"
#include "Platform/Notifications/NotificationCenter.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <utility>

namespace orvek {

using platform::Awaitable;
using platform::ClockKind;
using platform::Task;

PermissionControllerProbes PermissionControllerProbes::standard(std::shared_ptr<const platform::Clock> clock)
{
    // One probe object is shared by the usability and invalidate closures, so that invalidating a
    // kind clears the same cache the next usability check reads.
    auto executor = std::make_shared<ExecutorPermissionProbe>(ExecutorPermissionProbe::Checks::standard(), std::move(clock));
    PermissionControllerProbes probes;
    probes.fresh = [](std::optional<PermissionKind> kind) { return PermissionProbe::fresh(kind); };
    probes.current = [](PermissionKind kind) { return PermissionProbe::current(kind); };
    probes.usability = [executor](PermissionKind kind, PermissionState state) { return executor->usability(kind, state); };
    probes.invalidate = [executor](const std::set<PermissionKind>& kinds) { executor->invalidate(kinds); };
    return probes;
}

PermissionController::PermissionController(Fixture fixture, CaptureOptions options,
    std::shared_ptr<platform::PreferencesStore> defaults, Environment environment)
    : m_fixture(fixture == Fixture::yes)
    , m_options(options)
    , m_defaults(std::move(defaults))
    , m_probes(std::move(environment.probes))
    , m_clock(environment.clock ? std::move(environment.clock) : platform::SystemClock::shared())
    , m_notifications(environment.notifications ? environment.notifications : &platform::NotificationCenter::defaultCenter())
    , m_workspace(environment.workspace ? std::move(environment.workspace) : nativePermissionHost().workspace)
    , m_windows(std::move(environment.windows))
    , m_identity(environment.identity ? std::move(*environment.identity) : AppIdentity::from(platform::Bundle::main()))
    , m_stillGuideRow(environment.stillGuideRow)
{
    assert(m_defaults);
    // Members are filled in one by one, so a caller may replace a single probe and keep the rest
    // standard. This waits for the constructor body because the standard set needs m_clock already
    // resolved.
    if (!m_probes.fresh || !m_probes.current || !m_probes.usability || !m_probes.invalidate) {
        auto standard = Probes::standard(m_clock);
        if (!m_probes.fresh)
            m_probes.fresh = std::move(standard.fresh);
        if (!m_probes.current)
            m_probes.current = std::move(standard.current);
        if (!m_probes.usability)
            m_probes.usability = std::move(standard.usability);
        if (!m_probes.invalidate)
            m_probes.invalidate = std::move(standard.invalidate);
    }
}

// Construction has two steps because start() and the refresh run use weak_from_this() and
// shared_from_this(), which work only once a shared_ptr owns the object. Calling start() from the
// constructor would leave the observers and the timer with empty weak pointers.
std::shared_ptr<PermissionController> PermissionController::create(Fixture fixture, CaptureOptions options,
    std::shared_ptr<platform::PreferencesStore> defaults, FreshInstall freshInstall, Environment environment)
{
    // The constructor is private, so std::make_shared could not reach it.
    std::shared_ptr<PermissionController> controller(
        new PermissionController(fixture, options, std::move(defaults), std::move(environment)));
    // The stored key must go before it is read below; that way a fresh install starts with setup
    // not completed.
    if (freshInstall == FreshInstall::yes)
        controller->m_defaults->removeObject(setupCompleteKey);
    controller->m_completedSetup = controller->m_defaults->boolean(setupCompleteKey).value_or(false);
    if (controller->m_fixture) {
        // Developer snapshots: the setup surface with every permission missing, nothing running.
        controller->m_checking = false;
        controller->m_showingSetup = true;
        for (auto kind : allPermissionKinds)
            controller->m_details[kind] = { PermissionState::denied, false };
        return controller;
    }
    assert(controller->m_windows);
    controller->start();
    return controller;
}

PermissionController::~PermissionController()
{
    for (const auto& observer : m_observers)
        observer.cancel();
    m_permissionMonitor.cancel();
    m_followTimer.cancel();
    m_notificationTask.cancel();
    m_refreshTask.cancel();
    for (const auto& panel : { m_guidePanel, m_demoPanel }) {
        if (panel)
            panel->close();
    }
}

// Observers and the monitor are in place before the first refresh. That refresh is forced, so it
// asks the probes rather than any cached state.
void PermissionController::start()
{
    observeNotice(platform::applicationDidBecomeActiveNotification, &PermissionController::applicationBecameActive);
    observeNotice(platform::workspaceDidActivateApplicationNotification, &PermissionController::applicationActivated);
    m_permissionMonitor = repeatingTimer(monitorInterval, &PermissionController::monitorTick);
    refresh(Force::yes);
}

void PermissionController::observeNotice(const std::string& name, void (PermissionController::*handler)())
{
    // Subscribed now, so no notice posted after construction is missed.
    auto notices = std::make_shared<platform::AsyncStream<platform::Notification>>(m_notifications->notifications(name));
    std::weak_ptr<PermissionController> weak = weak_from_this();
    m_observers.push_back(Task<void>::spawn(platform::mainExecutor(), [weak, notices, handler]() -> Awaitable<void> {
        while (co_await notices->next()) {
            // Cancellation can arrive while the task waits, so it is checked again before a
            // delivered notice reaches the handler.
            if (platform::isTaskCancelled())
                co_return;
            // The strong reference lasts for one handler call only; waiting for the next notice
            // does not prolong the controller's life.
            if (auto self = weak.lock())
                (self.get()->*handler)();
        }
    }));
}

platform::Timer PermissionController::repeatingTimer(std::chrono::nanoseconds interval, void (PermissionController::*tick)())
{
    std::weak_ptr<PermissionController> weak = weak_from_this();
    return platform::Timer::repeating(
        platform::mainExecutor(), interval,
        [weak, tick] {
            if (auto self = weak.lock())
                (self.get()->*tick)();
        },
        m_clock);
}

void PermissionController::applicationBecameActive()
{
    refresh(Force::yes);
}

void PermissionController::applicationActivated()
{
    if (!m_guideKind)
        return;
    refresh(Force::yes);
    positionGuide();
}

platform::ui::Subscription PermissionController::observe(std::function<void()> observer)
{
    return m_revision.observe(std::move(observer));
}

platform::ui::Subscription PermissionController::observeDetails(std::function<void()> observer)
{
    return m_detailsRevision.observe(std::move(observer));
}

// The number itself means nothing. Raising it gives observers a new value even when a field was
// set to what it already held.
void PermissionController::changed()
{
    m_revision.set(m_revision.get() + 1);
}

std::chrono::nanoseconds PermissionController::now() const
{
    return m_clock->now(ClockKind::uptime);
}

// An instant that was never set counts as infinitely long ago. The first change signal therefore
// gets a delay of max(0, 2 - infinity) = 0, the state cache counts as expired, and the first
// reopened-surface probe is due at once.
double PermissionController::secondsSince(const Instant& instant) const
{
    if (!instant)
        return std::numeric_limits<double>::infinity();
    return std::chrono::duration<double>(now() - *instant).count();
}

void PermissionController::setError(std::string error)
{
    m_error = std::move(error);
    changed();
}

void PermissionController::setShowingSetup(bool showing)
{
    m_showingSetup = showing;
    changed();
}

void PermissionController::monitorTick()
{
    // The change signal stays pending while nothing permission-related shows.
    if (!visible() && !m_guideKind)
        return;
    if (QZConsumePermissionChange())
        permissionChanged();
    // The time is stamped before the refresh starts, so the 5 s run from the start of a probe and
    // not from its end.
    if (m_setupReopenedByCheck && !m_guideKind && secondsSince(m_lastProbe) >= reopenedProbeInterval) {
        m_lastProbe = now();
        refresh(Force::yes);
    }
}

// Spaces out refreshes caused by change signals. With the last one at 10.0 s, a signal at 10.5 s
// waits 2 - 0.5 = 1.5 s and refreshes at 12.0 s, and further signals until then are absorbed by
// the pending task. A signal at 15 s gives a negative wait, which is raised to 0.
void PermissionController::permissionChanged()
{
    if (m_notificationTask)
        return; // a refresh is already pending
    auto delay = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(std::max(0.0, noticeInterval - secondsSince(m_lastNoticeProbe))));
    std::weak_ptr<PermissionController> weak = weak_from_this();
    m_notificationTask = Task<void>::spawn(platform::mainExecutor(), [weak, clock = m_clock, delay]() -> Awaitable<void> {
        // Held weakly while waiting, so the pending refresh never keeps a dropped controller.
        co_await platform::sleepUnlessCancelled(clock, ClockKind::uptime, delay);
        // The sleep also returns when it is cancelled, so without this check a cancelled wait
        // would go on to refresh.
        if (platform::isTaskCancelled())
            co_return;
        auto self = weak.lock();
        if (!self)
            co_return;
        self->m_lastNoticeProbe = self->now();
        // Emptied before the refresh, because a task left here would make permissionChanged()
        // ignore later signals.
        self->m_notificationTask = {};
        self->refresh(Force::yes);
    });
}

void PermissionController::refresh(Force force, std::optional<PermissionKind> kind)
{
    if (m_fixture)
        return;
    // The number goes up even while a run is in progress; that is how the run learns that its
    // findings are out of date.
    if (force == Force::yes)
        ++m_generation;
    // The running run sees the new generation and is followed by a forced run when it ends; a
    // request without force is dropped.
    if (m_refreshTask)
        return;
    startRun(force, kind);
}

// The task holds the controller and the controller holds the task. endRun() breaks that circle by
// emptying m_refreshTask.
void PermissionController::startRun(Force force, std::optional<PermissionKind> kind)
{
    auto self = shared_from_this();
    auto generation = m_generation;
    m_refreshTask = Task<void>::spawn(platform::mainExecutor(), [self, generation, force, kind]() -> Awaitable<void> {
        co_await self->run(generation, force, kind);
        self->endRun(generation);
    });
}

// Works in stages: gather states into `apply`, put this process's microphone state in, drop cached
// usability of kinds that changed, check and publish each kind, then settle setup and guide. Every
// wait on a probe is followed by a generation check, since a forced request may have come in
// during it.
Awaitable<void> PermissionController::run(std::int64_t generation, Force force, std::optional<PermissionKind> kind)
{
    FreshPermissionStates apply;
    // Reuse needs an unforced request, states less than 1 s old and a cache that is not empty. A
    // single kind missing from the cache leaves `apply` empty, so no detail is written, yet the
    // closing steps still run.
    if (force == Force::no && secondsSince(m_freshAt) < cacheAge && !m_freshStates.empty()) {
        if (!kind) {
            apply = m_freshStates;
        } else if (auto found = m_freshStates.find(*kind); found != m_freshStates.end()) {
            apply.insert(*found);
        }
        if (generation != m_generation)
            co_return;
    } else {
        std::optional<FreshPermissionStates> answer;
        try {
            answer = co_await m_probes.fresh(kind);
        } catch (...) {
            // Any failure: this process's own states stand in below.
        }
        m_freshAt = now();
        if (generation != m_generation)
            co_return;
        if (answer) {
            // Kept now, because the microphone entry in `apply` is overwritten further down with
            // this process's own state.
            if (auto microphone = answer->find(PermissionKind::microphone); microphone != answer->end())
                m_configuredMicrophoneState = microphone->second;
            apply = std::move(*answer);
        } else {
            // All kinds are filled in here, even when the run was asked for one.
            for (auto each : allPermissionKinds)
                apply[each] = m_probes.current(each);
            // A failed probe for another kind says nothing about the microphone, so the last known
            // state is then kept.
            if (!kind || kind == PermissionKind::microphone)
                m_configuredMicrophoneState = PermissionState::unknown;
        }
    }

    // The microphone is always published as this process sees it.
    if (auto microphone = apply.find(PermissionKind::microphone); microphone != apply.end())
        microphone->second = m_probes.current(PermissionKind::microphone);

    // Compares with the previous states, so it must come before m_freshStates is overwritten. A
    // kind going from denied to granted, or seen for the first time, loses its cached usability;
    // an unchanged kind keeps it. The invalidation has to precede the usability checks below, or
    // they could answer for the old state.
    std::set<PermissionKind> changedKinds;
    for (const auto& [each, state] : apply) {
        auto known = m_freshStates.find(each);
        if (known == m_freshStates.end() || known->second != state)
            changedKinds.insert(each);
    }
    m_probes.invalidate(changedKinds);
    for (const auto& [each, state] : apply)
        m_freshStates[each] = state;

    for (const auto& [each, state] : apply) {
        bool usable = false;
        try {
            usable = co_await m_probes.usability(each, state);
        } catch (...) {
            // A check that fails counts as not usable.
        }
        if (generation != m_generation)
            co_return; // the entries written so far stay
        m_details[each] = { state, usable };
        m_detailsRevision.set(m_detailsRevision.get() + 1);
        changed();
    }

    // The setup surface is settled while m_checking still holds visible() true. Clearing
    // m_checking first would let the surface count as hidden for a moment before being reopened.
    // The completion notice comes after both, since it reads visible().
    reconcileCompletedSetup();
    m_checking = false;
    m_error.clear();
    changed();
    setupCompletionNotice();
    // A drag under way keeps the guide open even if its kind is now granted; a later run that
    // completes looks again.
    if (!m_dragInProgress && m_guideKind) {
        auto guided = m_details.find(*m_guideKind);
        if (guided != m_details.end() && PermissionPolicy::guideCanDismiss(guided->second, m_dragged)) {
            closeGuide();
            setShowingSetup(true);
        }
    }
}

// Any number of forced requests made during a run lead to one follow-up. If run 4 ends with the
// generation at 6 after two such requests, it becomes 7 and a single forced run over all kinds
// starts, whichever kinds were asked for.
void PermissionController::endRun(std::int64_t generation)
{
    m_refreshTask = {};
    if (m_generation != generation && !m_fixture) {
        ++m_generation;
        if (!m_refreshTask)
            startRun(Force::yes, std::nullopt);
    }
}

// Does nothing before setup is completed, as visible() is true then anyway. Afterwards
// m_setupReopenedByCheck records whether the surface was opened here, and only in that case is it
// closed again once the policy holds.
void PermissionController::reconcileCompletedSetup()
{
    if (!m_completedSetup)
        return;
    if (PermissionPolicy::canFinishSetup(m_details, m_options)) {
        if (m_setupReopenedByCheck) {
            m_setupReopenedByCheck = false;
            setShowingSetup(false);
        }
        return;
    }
    // A surface already open for another reason is not the controller's to close later.
    if (!m_showingSetup)
        m_setupReopenedByCheck = true;
    setShowingSetup(true);
}

// The policy is judged with the options passed in, and m_options stays as it was, so later
// re-checks still use the stored ones. The flags are set before the notice because it reads
// visible(). If the first check is still running, visible() remains true and the notice is left to
// the run that ends it.
void PermissionController::finishSetup(const CaptureOptions& options)
{
    if (!PermissionPolicy::canFinishSetup(m_details, options))
        return;
    m_completedSetup = true;
    m_showingSetup = false;
    m_setupReopenedByCheck = false;
    m_defaults->setBoolean(setupCompleteKey, true);
    changed();
    closeGuide();
    setupCompletionNotice();
}

// Fires on the change from visible to hidden, not on being hidden. Being called while visible
// re-arms it, the first call while hidden runs the callback, and further hidden calls do nothing.
void PermissionController::setupCompletionNotice()
{
    if (visible()) {
        m_setupCompletionNotified = false;
        return;
    }
    if (m_setupCompletionNotified)
        return;
    // Set before the callback, so a callback that leads back here does not run a second time. It
    // is set even when no callback is assigned, so one assigned later waits for the next time the
    // surface goes away.
    m_setupCompletionNotified = true;
    if (onSetupCompleted)
        onSetupCompleted();
}

} // namespace orvek
