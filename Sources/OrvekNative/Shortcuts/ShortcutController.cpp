/*
 * Brings shortcut bindings into force and keeps them there: create() fills in missing back ends,
 * start() restores the saved bindings, and both restored and newly chosen ones go through
 * replace(). That method makes its checks and registers the new hot key first and changes the
 * bindings last, so an early return leaves the previous shortcut in place. A hot-key press comes
 * back through a static handler, which finds the controller in its user data and turns the number
 * into an id for trigger. The bindings, monitors and pending gestures are shared with the gesture
 * code, so replace() cancels gestures before it swaps a binding.
 */
#include "OrvekNative/Shortcuts/ShortcutController.h"

#include "DictationCore/Shortcuts/ActionShortcutHoldMonitor.h"
#include "DictationCore/Shortcuts/ModifierDoubleTapEventTapMonitor.h"
#include "Platform/Async/AsyncStream.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/Task.h"
#include "Platform/Events/EventMonitorsModel.h"
#include "Platform/Events/EventTapHubModel.h"
#include "Platform/Events/HotKeyCenterModel.h"
#include "Platform/Notifications/ApplicationNotifications.h"
#include "Platform/Notifications/NotificationCenter.h"
#include "Platform/Permissions/AccessibilityTrust.h"
#include "Platform/Permissions/PermissionStore.h"
#include "Platform/Workspace/WorkspaceModel.h"

#include <algorithm>

namespace orvek {

// The task that follows the application's activations; cancelling it ends its stream, so the
// notification centre forgets the observer.
struct ShortcutController::ActivationObserver {
    platform::Task<void> task;

    ~ActivationObserver() { task.cancel(); }
};

std::shared_ptr<ShortcutController> ShortcutController::create(
    std::shared_ptr<platform::PreferencesStore> preferences, CanMonitor canMonitor, Environment environment)
{
    // What is not given is an in-process model: the program gives its real back ends (the
    // composition root's), so nothing here reaches for the process's own.
    if (!environment.hotKeys)
        environment.hotKeys = std::make_shared<platform::HotKeyCenterModel>();
    if (!environment.eventTaps)
        environment.eventTaps = std::make_shared<platform::EventTapHubModel>();
    if (!environment.trust)
        environment.trust = std::make_shared<platform::AccessibilityTrustModel>(platform::PermissionStore::memory());
    if (!environment.clock)
        environment.clock = platform::SystemClock::shared();
    if (!environment.notifications)
        environment.notifications = &platform::NotificationCenter::defaultCenter();
    if (!environment.eventMonitors)
        environment.eventMonitors = std::make_shared<platform::EventMonitorsModel>();
    if (!environment.workspace)
        environment.workspace = std::make_shared<platform::WorkspaceModel>();
    // Must come after the trust is filled in, since the function takes its own copy of that
    // pointer. It asks again on every call, so a permission granted or withdrawn later is noticed.
    if (!canMonitor)
        canMonitor = [trust = environment.trust] { return trust->isProcessTrusted(); };
    // The constructor is private, so std::make_shared cannot be used. A shared owner is required:
    // the hooks and the observer get their weak references from it.
    return std::shared_ptr<ShortcutController>(
        new ShortcutController(std::move(preferences), std::move(canMonitor), std::move(environment)));
}

ShortcutController::ShortcutController(
    std::shared_ptr<platform::PreferencesStore> preferences, CanMonitor canMonitor, Environment environment)
    : m_preferences(std::move(preferences))
    , m_canMonitor(std::move(canMonitor))
    , m_environment(std::move(environment))
    , m_bindings(defaults())
{
}

ShortcutController::~ShortcutController()
{
    // The handler holds this controller without a reference: it goes first, then everything else
    // that could call back.
    if (m_handler)
        m_environment.hotKeys->removeHandler(*m_handler);
    for (const auto& [id, reference] : m_references)
        m_environment.hotKeys->unregisterHotKey(reference);
    // The hooks hold weak references, which have already expired when a destructor runs, so a late
    // call finds no controller. Only the hot-key handler had a plain pointer.
    m_activationObserver.reset();
    if (m_localMonitor)
        m_environment.eventMonitors->removeMonitor(*m_localMonitor);
    m_gestureTimer.reset();
    m_monitor.reset();
    m_doubleTapMonitor.reset();
}

bool ShortcutController::canMonitor() const
{
    return m_canMonitor();
}

void ShortcutController::start()
{
    if (m_started)
        return;
    // Set before anything else, so a callback such as notify that calls start() again does
    // nothing.
    m_started = true;
    installActivationObserver();
    std::optional<platform::HotKeyHandlerReference> handler;
    // The handler receives a plain pointer to this controller, valid because the destructor
    // removes the handler. If installation fails, m_handler stays empty and the bindings are
    // restored all the same.
    if (m_environment.hotKeys->installHandler(&ShortcutController::handleHotKeyEvent, this, handler)
            == platform::hotKeyNoError
        && handler)
        m_handler = handler;

    // A stored value that is not a dictionary of dictionaries is read as empty as a whole.
    auto saved = m_preferences->dictionary(preferenceKey).value_or(platform::Json::object());
    if (!std::all_of(saved.begin(), saved.end(), [](const auto& binding) { return binding.is_object(); }))
        saved = platform::Json::object();

    // Conflicts are checked against the ids restored before.
    m_bindings.clear();
    // The order settles conflicts: if the saved "record" and "draw" clash, "record" is already in
    // place and "draw" is the one refused.
    for (auto idView : ids) {
        std::string id(idView);
        auto found = saved.find(id);
        auto restored
            = restoredBinding(id, found != saved.end() ? std::optional<Binding>(*found) : std::nullopt);
        if (!restored)
            continue;
        // Persist::no leaves the preference as it was saved, so a binding refused now is tried
        // again at the next start. The answer for the default is ignored; if that is refused too,
        // the id stays without a binding.
        if (auto refusal = replace(id, *restored, Persist::no, Restoring::yes)) {
            if (notify)
                notify(*refusal);
            (void)replace(id, defaults().at(id), Persist::no, Restoring::yes);
        }
    }
}

void ShortcutController::installActivationObserver()
{
    // Subscribed now, so no activation posted after start() is missed.
    auto notifications = std::make_shared<platform::AsyncStream<platform::Notification>>(
        m_environment.notifications->notifications(platform::applicationDidBecomeActiveNotification));
    m_activationObserver = std::make_unique<ActivationObserver>();
    m_activationObserver->task = platform::Task<void>::spawn(
        platform::mainExecutor(), [weak = weak_from_this(), notifications]() -> platform::Awaitable<void> {
            // The controller is locked only while a notification is handled, so the waiting task
            // does not keep it alive.
            while (co_await notifications->next()) {
                // Checked after the wait, because the cancellation may come when a notification
                // has already been taken from the stream.
                if (platform::isTaskCancelled())
                    co_return;
                // Coming back from the system settings activates the application, so this is where
                // newly granted accessibility trust takes effect without a restart.
                if (auto self = weak.lock())
                    self->retryMonitors();
            }
        });
}

std::optional<std::string> ShortcutController::replace(
    const std::string& id, const Binding& value, Persist persist, Restoring restoring)
{
    auto check = checkBinding(id, value, m_bindings);
    if (check.refusal)
        return check.refusal;
    auto restore = restoring == Restoring::yes;
    if (check.form == BindingForm::doubleTap) {
        ensureDoubleTapMonitor();
        // A missing monitor refuses only a new choice. When restoring, the binding is kept, and
        // retryMonitors() creates the monitor once permission is there.
        if (!m_doubleTapMonitor && !restore)
            return std::string(notAllowedMessage);
    }
    // A key combination of "draw" belongs here because it needs hold phases, while the hot-key
    // path only calls trigger.
    if (check.form == BindingForm::modifierKey
        || (id == "draw" && check.form == BindingForm::keyCombination)) {
        ensureMonitor();
        ensureDoubleTapMonitor();
        if (!m_monitor && !restore)
            return std::string(notAllowedMessage);
    }

    // A key combination of "record" or "capture" is a hot key, registered before anything
    // changes, so a refusal keeps the previous shortcut usable.
    std::optional<platform::HotKeyReference> registered;
    if (check.form == BindingForm::keyCombination && id != "draw") {
        const auto* current = bindingOf(id);
        // Neither has a text "doubleTapKey" here, so this compares the key and the modifier set.
        if (m_references.contains(id) && current && sameBinding(*current, value))
            return std::nullopt;
        // The bits are combined, so "control" with "shift" sets both. Any name other than the
        // first three counts as shift, so this relies on the list holding only the four known
        // names.
        std::uint32_t mask = 0;
        for (const auto& modifier : value.at("modifiers")) {
            auto name = modifier.get<std::string>();
            mask |= name == "control" ? platform::HotKeyModifiers::control
                : name == "alt"       ? platform::HotKeyModifiers::option
                : name == "meta"      ? platform::HotKeyModifiers::command
                                      : platform::HotKeyModifiers::shift;
        }
        // The number is the position in ids plus one: "record" is 1 and "capture" is 2.
        // handleHotKey() reverses this, so the two must change together; "draw" cannot reach this
        // line.
        auto number = static_cast<std::uint32_t>(id == "record" ? 1 : 2);
        auto registration = m_environment.hotKeys->registerHotKey(
            ActionShortcutHoldMonitor::keyCodes(check.key).front(), mask, { hotKeySignature, number });
        if (registration.status != platform::hotKeyNoError || !registration.reference)
            return std::string(unavailableMessage);
        registered = registration.reference;
    }

    const auto* previous = bindingOf(id);
    // Copied, because previous points into m_bindings, whose entry is overwritten below; the old
    // classification and description are taken now for the same reason.
    auto oldBinding = previous ? *previous : platform::Json::object();
    auto oldClassification = analyticsClassification(id);
    auto oldDescription = analyticsBinding(id);

    cancelPendingGestures();
    // Also runs when the new binding is not a hot key: going from a key combination to a double
    // tap releases the old registration and puts none in its place.
    if (auto found = m_references.find(id); found != m_references.end()) {
        auto reference = found->second;
        m_references.erase(found);
        m_environment.hotKeys->unregisterHotKey(reference);
    }
    if (registered)
        m_references.emplace(id, *registered);
    auto stored = storedBinding(value, check.form);
    m_bindings[id] = stored;
    // Follows the assignment because it builds the watched keys from m_bindings. During editing it
    // keeps the recording keys, and the new binding is watched once editing ends.
    syncMonitor();

    if (persist == Persist::yes) {
        // The preference is one dictionary of all ids, so the whole of it is written even though
        // one binding changed.
        auto all = platform::Json::object();
        for (const auto& [bindingId, binding] : m_bindings)
            all[bindingId] = binding;
        m_preferences->set(preferenceKey, std::move(all));
        auto newDescription = analyticsBinding(id);
        // Reported when either the keys or the description differ. Choosing the same shortcut
        // again may still write the preference but is not reported as a change.
        if (!restore && !(sameBinding(oldBinding, stored) && oldDescription == newDescription)
            && analyticsChanged)
            analyticsChanged(id, oldClassification, analyticsClassification(id),
                check.form == BindingForm::doubleTap ? "double_tap" : "single", oldDescription,
                newDescription);
    }
    return std::nullopt;
}

platform::HotKeyStatus ShortcutController::handleHotKeyEvent(
    platform::HotKeyCenter&, const platform::HotKeyEvent* event, void* userData)
{
    // Without an event or a controller there is nothing to act on, so the system is told that the
    // event was not handled.
    if (!event || !userData)
        return platform::hotKeyEventNotHandled;
    auto id = platform::readHotKeyID(*event).value_or(platform::HotKeyID {});
    static_cast<ShortcutController*>(userData)->handleHotKey(id.id);
    return platform::hotKeyNoError;
}

void ShortcutController::handleHotKey(std::uint32_t number)
{
    // Only the number is examined: the signature is ours for every registration we make.
    if (m_editing || number < 1 || number > ids.size())
        return;
    // The checks above keep the index within the array: with three ids, 0 and 4 are ignored, and 2
    // gives ids[1], "capture".
    if (trigger)
        trigger(std::string(ids[number - 1]));
}

} // namespace orvek
