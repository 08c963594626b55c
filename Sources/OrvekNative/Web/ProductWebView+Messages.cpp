// The in-window message handler: the requests a web surface posts to the listener "product". It
// never answers; the methods act on the model and its controllers on the main loop, and the page
// sees their effect in the next publication or, for shortcut requests, in a dispatched event.
//
// Where the Electron back end serves the same method, the in-window form differs only in this: no
// reply, no service-policy gate, "copyToClipboard" and "copyImages" act on the surface's session,
// "pause" pauses the surface's own player and "setting" refuses every key, "appearance" included,
// while a recording runs or the model is busy.

#include "OrvekNative/Web/ProductWebView.h"

#include "CaptureCore/Frames/TranscriptPlayback.h"
#include "CaptureCore/Session/SessionStore.h"
#include "OrvekNative/App/AppModel.h"
#include "OrvekNative/Audio/SessionAudioPlayers.h"
#include "OrvekNative/Bridge/ElectronRequest.h"
#include "OrvekNative/Bridge/FrontEndRequests.h"
#include "OrvekNative/Shell/MicrophoneRecoveryController.h"
#include "OrvekNative/Web/ProductAddresses.h"
#include "OrvekNative/Web/RendererFolder.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/Task.h"
#include "Platform/AudioEngine/AudioObjectException.h"
#include "Platform/AudioEngine/AudioPlayer.h"
#include "Platform/UI/Panel.h"
#include "Platform/Workspace/Workspace.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace orvek {

using platform::Json;

namespace {

static_assert(productAddresses::contact.substr(std::string_view("mailto:").size()) == AppModel::supportEmail);
static_assert(productAddresses::support.substr(std::string_view("mailto:").size()) == AppModel::supportEmail);

// Opens `address` through the model's workspace when it is exactly one of `allowed`.
void productMessagesOpenAddress(
    AppModel& model, const std::optional<std::string>& address, std::initializer_list<std::string_view> allowed)
{
    if (!address || std::ranges::find(allowed, std::string_view(*address)) == allowed.end()) {
        return;
    }
    (void)model.workspace->openURL(*address);
}

// The stored session named by a request's identifier text; nothing when the text is no UUID or
// the session cannot be loaded (loading errors are not the page's business).
std::optional<Session> productMessagesSession(AppModel& model, const std::optional<std::string>& text)
{
    auto id = text ? platform::UUID::fromString(*text) : std::nullopt;
    if (!id) {
        return std::nullopt;
    }
    try {
        return model.sessionDetail(*id);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

void ProductWebView::Coordinator::didReceive(const platform::web::ScriptMessage& message)
{
    if (!message.frame.isMainFrame || message.frame.url.empty()
        || !isRendererDocument(m_rendererFolder, message.frame.url)) {
        return;
    }
    const auto& body = message.body;
    if (!body.is_object() || body.empty()) {
        return;
    }
    auto method = body.find("method");
    if (method == body.end() || !method->is_string()) {
        return;
    }
    auto model = parent.model.lock();
    if (!model) {
        return;
    }
    std::optional<Json> value;
    if (auto found = body.find("value"); found != body.end()) {
        value = Json(*found);
    }
    // The model and this coordinator stay alive for the whole request, whatever it does to the
    // surface ("dismiss" and "openResult" close the panel that holds it).
    auto self = shared_from_this();
    handleMessage(*model, method->get<std::string>(), value);
}

void ProductWebView::Coordinator::handleMessage(
    AppModel& model, const std::string& method, const std::optional<Json>& value)
{
    const ElectronRequest request(value);
    const auto& session = parent.session;
    auto recovery = model.microphoneRecovery;
    auto shortcuts = model.shortcutController;

    if (method == "openLegalDocument") {
        productMessagesOpenAddress(
            model, request.string(), { productAddresses::termsOfService, productAddresses::privacyPolicy });
    } else if (method == "openLegalContact") {
        productMessagesOpenAddress(model, request.string(), { productAddresses::contact, productAddresses::support });
    } else if (method == "acceptLegal") {
        if (auto version = request.string(); version && parent.surface == "consent") {
            model.acceptLegal(*version);
        }
    } else if (method == "productReady") {
        publishSnapshot(true);
    } else if (method == "onSelectMicrophoneTapped") {
        if (recovery) {
            recovery->show(model, true, false);
        }
    } else if (method == "onDictationFailDismissed" || method == "onAudioDeviceSelectDismissed") {
        if (recovery) {
            recovery->dismiss();
        }
    } else if (method == "selectAudioDevice") {
        if (auto uid = request.string(); uid && recovery) {
            recovery->select(*uid, model);
        }
    } else if (method == "fitAudioDeviceSelect") {
        // The controller fits only its open chooser panel, and only to a finite height.
        if (auto height = request.number("height"); height && recovery) {
            recovery->fitAudioDeviceSelect(*height);
        }
    } else if (method == "showRecordingShortcutSettings") {
        model.showRecordingShortcutSettings();
    } else if (method == "enableModifierShortcuts") {
        if (shortcuts) {
            shortcuts->enableModifierShortcuts();
        }
    } else if (method == "shortcutEditing") {
        const bool editing = request.boolean().value_or(false);
        if (auto panel = window.lock(); editing && panel) {
            panel->makeKeyAndOrderFront();
        }
        if (shortcuts) {
            // The controller may outlive this surface: its key presses reach it weakly.
            std::weak_ptr<Coordinator> weak = weak_from_this();
            shortcuts->setEditing(editing, [weak](const Json& event) {
                if (auto self = weak.lock()) {
                    self->dispatch("shortcut-native", platform::web::ScriptValue(event));
                }
            });
        }
    } else if (method == "toggleSidebar") {
        model.sidebarOpen = !model.sidebarOpen.get();
    } else if (method == "shortcut") {
        if (auto detail = replaceShortcut(model, value.value_or(Json()))) {
            dispatch("shortcut-result", platform::web::ScriptValue(*detail));
        }
    } else if (method == "resize") {
        auto height = request.number("height");
        if (parent.surface == completionSurface && session && height) {
            model.fitCompletion(session->id, *height, request.number("width"));
        }
    } else if (method == "checkForUpdates") {
        model.checkForUpdates();
    } else if (method == "prepareModels") {
        auto owner = model.shared_from_this();
        (void)platform::Task<void>::spawn(
            platform::mainExecutor(), [owner]() -> platform::Awaitable<void> { co_await owner->prepareAfterPermissions(); });
    } else if (method == "openResult") {
        model.openCompletedResult();
    } else if (method == "toggle") {
        if (!model.busy.get()) {
            model.toggle();
        }
    } else if (method == "sessionPage") {
        if (auto page = request.integer()) {
            model.changeSessionPage(*page);
        }
    } else if (method == "select") {
        auto text = request.string();
        auto id = text ? platform::UUID::fromString(*text) : std::nullopt;
        const auto& page = model.sessions.get();
        if (id && std::ranges::any_of(page, [&](const SessionSummary& row) { return row.id == *id; })) {
            model.selection = *id;
        }
    } else if (method == "copySession") {
        if (auto found = productMessagesSession(model, request.string())) {
            (void)model.copy(*found, true);
        }
    } else if (method == "deleteSession") {
        if (auto found = productMessagesSession(model, request.string())) {
            model.delete_(*found);
        }
    } else if (method == "removeSessionFromApp" || method == "cancelSessionDeletion") {
        (void)model.resolveDeletion(request.string().value_or(""), method == "removeSessionFromApp");
    } else if (method == "revealDeletionFolder") {
        model.revealDeletionFolder(request.string().value_or(""));
    } else if (method == "capture" || method == "draw") {
        model.captureManual(method == "draw");
    } else if (method == "pause") {
        if (audio) {
            try {
                audio->pause();
            } catch (const platform::AudioObjectException&) {
                // An output that is gone has nothing left to pause.
            }
        }
    } else if (method == "seek") {
        if (auto time = request.number(); time && std::isfinite(*time) && *time >= 0 && session) {
            seek(model, *time);
        }
    } else if (method == "copyToClipboard") {
        if (session) {
            (void)model.copy(*session, true);
        }
    } else if (method == "copyImages") {
        if (session) {
            model.copyImages(*session);
        }
    } else if (method == "dismiss") {
        model.dismissResult();
    } else if (method == "chooseSaveFolder") {
        model.chooseSaveFolder();
    } else if (method == "permissions") {
        model.permissionSettings();
    } else if (method == "setting") {
        // Nothing changes while a recording runs or other work holds the model.
        if (model.recording.get() || model.busy.get()) {
            return;
        }
        auto key = request.string("key");
        const Json* next = request.member("value");
        if (!key || !next) {
            return;
        }
        if (*key == "appearance") {
            if (next->is_string() && isAppearanceChoice(next->get<std::string>())) {
                (void)model.setAppearance(next->get<std::string>(), false);
            }
            return;
        }
        (void)applySetting(model, *key, next);
    }
}

void ProductWebView::Coordinator::seek(AppModel& model, double time)
{
    const auto& session = *parent.session;
    if (!audio) {
        const auto file = model.store()->directory(session.id) / "audio.caf";
        std::shared_ptr<platform::AudioPlayer> opened;
        try {
            opened = openAudio ? openAudio(file) : sessionAudioPlayers()(file);
        } catch (const std::exception&) {
            opened = nullptr;
        }
        if (!opened) {
            // No player is kept, so the next seek tries the file again.
            model.setMessage(audioUnavailableMessage);
            return;
        }
        audio = std::move(opened);
    }
    auto fileTime = TranscriptPlayback::audioTime(time, session.audioOffset, audio->duration());
    if (!fileTime) {
        return;
    }
    audio->setCurrentTime(*fileTime);
    try {
        (void)audio->play();
    } catch (const platform::AudioObjectException&) {
        // An output that fails to start leaves the surface silent; the next seek tries again.
    }
}

} // namespace orvek
