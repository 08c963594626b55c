// The Electron host's session and review methods: the session list, text and title edits, the
// capture edits of the review, the session actions, synchronised playback and the paths of session
// files the front end reads itself. A method that takes a session resolves it before any test of
// its own; a refusal is the reply false (null for "asset").

#include "OrvekNative/App/AppModel.h"
#include "OrvekNative/Bridge/ElectronHost.h"
#include "OrvekNative/Frames/FrameWriter.h"
#include "OrvekNative/Review/ReviewDrawingPreview.h"

#include "CaptureCore/Frames/FrameTimeline.h"
#include "CaptureCore/Session/SessionStore.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Images/ImageFile.h"
#include "Platform/Images/SharedImage.h"
#include "Platform/Json/JsonCoding.h"

#include <charconv>
#include <limits>
#include <cmath>
#include <exception>

namespace orvek {

using platform::Json;

namespace {

// The most JSON bytes, points and strokes one drawing over a capture may carry.
constexpr std::size_t sessionMethodsMaximumStrokeBytes = 900'000;
constexpr std::size_t sessionMethodsMaximumStrokes = 1'000;
constexpr std::size_t sessionMethodsMaximumPoints = 15'000;
constexpr double sessionMethodsMinimumDisplayWidth = 1;
constexpr double sessionMethodsMaximumDisplayWidth = 10'000;

// The session's capture whose upper-case identifier is exactly `text`.
const Capture* sessionMethodsCapture(const Session& session, const std::optional<std::string>& text)
{
    if (!text) {
        return nullptr;
    }
    for (const auto& capture : session.captures) {
        if (capture.id.uuidString() == *text) {
            return &capture;
        }
    }
    return nullptr;
}

// The strokes of an "annotateCapture" request, or nothing when they break a limit: the JSON size
// is measured before anything is decoded, so an oversized drawing costs no decoding.
std::optional<std::vector<std::vector<Point>>> sessionMethodsStrokes(const Json* value)
{
    if (!value) {
        return std::nullopt;
    }
    std::string bytes;
    try {
        bytes = platform::writeJson(*value);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (bytes.size() > sessionMethodsMaximumStrokeBytes) {
        return std::nullopt;
    }
    std::vector<std::vector<Point>> strokes;
    try {
        strokes = platform::decodeJson<std::vector<std::vector<Point>>>(platform::parseJson(bytes));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (strokes.size() > sessionMethodsMaximumStrokes) {
        return std::nullopt;
    }
    std::size_t points = 0;
    for (const auto& stroke : strokes) {
        points += stroke.size();
        for (const auto& point : stroke) {
            const bool inside = std::isfinite(point.x) && std::isfinite(point.y) && point.x >= 0 && point.x <= 1
                && point.y >= 0 && point.y <= 1 && std::isfinite(point.time);
            if (!inside) {
                return std::nullopt;
            }
        }
    }
    if (points > sessionMethodsMaximumPoints) {
        return std::nullopt;
    }
    return strokes;
}

// The keyframe index of an "asset" request: an optional sign, then decimal digits only. A number
// too large for 64 bits reads as an index past every list.
std::optional<std::int64_t> sessionMethodsKeyframeIndex(const std::string& text)
{
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    std::int64_t index = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return negative ? -1 : std::numeric_limits<std::int64_t>::max();
    }
    return negative ? -index : index;
}

} // namespace

void ElectronHost::pausePlayback()
{
    if (m_environment.pausePlayback) {
        m_environment.pausePlayback();
    }
}

bool ElectronHost::sessionEditable(const platform::UUID& sessionID) const
{
    return !m_model->busy.get() && m_model->activeSessionID() != sessionID
        && !m_model->processingTasks.contains(sessionID);
}

Json ElectronHost::handleSelect(const ElectronRequest& request)
{
    auto session = resolveSession(request);
    m_model->selection = session.id;
    m_model->showingSettings = false;
    m_model->sidebarOpen = false;
    return true;
}

Json ElectronHost::handleSessionPage(const ElectronRequest& request)
{
    if (auto page = request.integer()) {
        m_model->changeSessionPage(*page);
    }
    return true;
}

Json ElectronHost::handleSessions(const ElectronRequest&)
{
    pausePlayback();
    m_model->selection = std::nullopt;
    m_model->showingSettings = false;
    m_model->sidebarOpen = true;
    return true;
}

platform::Awaitable<Json> ElectronHost::handleEditReviewText(ElectronRequest request)
{
    auto session = resolveSession(request);
    // The state gates come before the value keys: a malformed edit of a busy session is refused
    // the same way.
    if (!sessionEditable(session.id)) {
        co_return false;
    }
    auto field = request.string("field");
    auto index = request.integer("index");
    auto expected = request.string("expected");
    auto text = request.string("text");
    if (!field || !index || !expected || !text) {
        co_return false;
    }
    auto store = m_model->store();
    Session edited = store->editingReviewText(session.id, *field, *index, *expected, *text);
    co_await store->savePreparingExports(std::move(edited), Output::Preparation::complete);
    m_model->reload();
    co_return true;
}

Json ElectronHost::handleRenameSession(const ElectronRequest& request)
{
    auto session = resolveSession(request);
    if (!sessionEditable(session.id)) {
        return false;
    }
    auto title = request.string("title");
    if (!title) {
        return false;
    }
    m_model->store()->rename(session.id, *title);
    m_model->reload();
    return true;
}

Json ElectronHost::handleCopySession(const ElectronRequest& request)
{
    return m_model->copy(resolveSession(request), true);
}

Json ElectronHost::handleCopyImages(const ElectronRequest& request)
{
    m_model->copyImages(resolveSession(request));
    return true;
}

Json ElectronHost::handleDeleteSession(const ElectronRequest& request)
{
    auto session = resolveSession(request);
    // The narration of a session that is going away must not keep sounding.
    if (m_playbackSession == session.id) {
        pausePlayback();
    }
    m_model->delete_(session);
    return true;
}

Json ElectronHost::handleRemoveSessionFromApp(const ElectronRequest& request)
{
    return m_model->resolveDeletion(request.string().value_or(""), true);
}

Json ElectronHost::handleCancelSessionDeletion(const ElectronRequest& request)
{
    return m_model->resolveDeletion(request.string().value_or(""), false);
}

Json ElectronHost::handleRevealDeletionFolder(const ElectronRequest& request)
{
    m_model->revealDeletionFolder(request.string().value_or(""));
    return true;
}

Json ElectronHost::handleRetryAI(const ElectronRequest& request)
{
    // The retry runs on; the model's busy state tracks it.
    (void)m_model->retryAI(resolveSession(request));
    return true;
}

Json ElectronHost::handleRetryTranscription(const ElectronRequest& request)
{
    (void)m_model->retry(resolveSession(request));
    return true;
}

Json ElectronHost::handleOpenFolder(const ElectronRequest& request)
{
    m_model->openFolder(resolveSession(request));
    return true;
}

Json ElectronHost::handleCreateMovie(const ElectronRequest& request)
{
    m_model->createMovie(resolveSession(request), nullptr);
    return true;
}

Json ElectronHost::handleRemoveCapture(const ElectronRequest& request)
{
    auto session = resolveSession(request);
    auto text = request.string("captureID");
    auto captureID = text ? platform::UUID::fromString(*text) : std::nullopt;
    if (!captureID) {
        return false;
    }
    auto store = m_model->store();
    return m_model->editReviewCaptures(session.id, [store, captureID = *captureID](const Session& stored) {
        return store->removeCapture(captureID, stored.id);
    });
}

Json ElectronHost::handleAnnotateCapture(const ElectronRequest& request)
{
    auto session = resolveSession(request);
    const Capture* capture = sessionMethodsCapture(session, request.string("captureID"));
    if (!capture) {
        return false;
    }
    auto strokes = sessionMethodsStrokes(request.member("strokes"));
    if (!strokes) {
        return false;
    }
    auto displayWidth = request.number("displayWidth");
    if (!displayWidth || !std::isfinite(*displayWidth) || *displayWidth < sessionMethodsMinimumDisplayWidth
        || *displayWidth > sessionMethodsMaximumDisplayWidth) {
        return false;
    }
    auto store = m_model->store();
    std::optional<platform::images::Image> image;
    try {
        image = platform::images::decode(platform::files::readFile(store->directory(session.id) / capture->filename));
    } catch (const std::exception&) {
        return false;
    }
    if (!image) {
        return false;
    }
    const bool numbers = m_model->showStrokeNumbers();
    auto drawn = FrameWriter::annotated(platform::images::share(std::move(*image)), *strokes, *displayWidth, numbers,
        capture->numberedStrokeCount.value_or(0) + 1);
    std::vector<std::uint8_t> jpeg;
    try {
        jpeg = FrameWriter::jpegData(drawn);
    } catch (const std::exception&) {
        return false;
    }
    return ReviewDrawingPreview::store(*m_model, session.id, capture->id, jpeg, *strokes);
}

Json ElectronHost::handleUndoCapture(const ElectronRequest& request)
{
    m_model->undoReviewCapture(resolveSession(request).id);
    return true;
}

Json ElectronHost::handleIncludeKeyframe(const ElectronRequest& request)
{
    auto session = resolveSession(request);
    auto file = request.string("file");
    if (!file) {
        return false;
    }
    auto store = m_model->store();
    auto samples = FrameTimeline::loadForReview(store->directory(session.id));
    for (auto& keyframe : FrameTimeline::keyframes(samples, session.duration)) {
        if (keyframe.frame.file == *file) {
            return m_model->editReviewCaptures(session.id,
                [store, keyframe](const Session& stored) { return store->include(keyframe, stored.id); });
        }
    }
    return false;
}

Json ElectronHost::handleInsertFrame(const ElectronRequest& request)
{
    auto session = resolveSession(request);
    auto time = request.number("time");
    if (!time || !std::isfinite(*time)) {
        return false;
    }
    auto store = m_model->store();
    auto samples = FrameTimeline::load(store->directory(session.id));
    auto frame = FrameTimeline::frame(*time, samples);
    if (!frame) {
        return false;
    }
    // The frame stays on screen until the next later frame, or to the end of the recording.
    double end = session.duration;
    for (const auto& sample : samples) {
        if (sample.time > frame->time) {
            end = sample.time;
            break;
        }
    }
    KeyframeInterval keyframe { .frame = *frame, .end = end, .sampleCount = 1 };
    return m_model->editReviewCaptures(
        session.id, [store, keyframe](const Session& stored) { return store->include(keyframe, stored.id); });
}

Json ElectronHost::handlePlayback(const ElectronRequest& request)
{
    auto session = resolveSession(request);
    auto& playback = *m_environment.playback;
    if (m_playbackSession != session.id) {
        playback.load(session, m_model->store()->directory(session.id));
        m_playbackSession = session.id;
    }
    auto time = request.number("time");
    if (time && std::isfinite(*time)) {
        playback.seek(*time, request.boolean("play"));
    } else if (request.boolean("toggle") == true) {
        playback.toggle();
    } else if (request.boolean("play") == false) {
        playback.pause();
    }
    // "play" true without a time starts nothing: the front end starts playback with a seek.
    publishRealtime();
    return Json {
        { "sessionID", session.id.uuidString() },
        { "time", playback.time() },
        { "playing", playback.playing() },
        { "audioUnavailable", playback.audioUnavailable() },
    };
}

Json ElectronHost::handlePause(const ElectronRequest&)
{
    pausePlayback();
    publishRealtime();
    return true;
}

Json ElectronHost::handleAsset(const ElectronRequest& request)
{
    auto session = resolveSession(request);
    const auto kind = request.string("kind");
    const auto captureText = request.string("captureID");
    auto store = m_model->store();
    const auto folder = store->directory(session.id);
    std::string name;
    const auto index = kind == "keyframe" && captureText ? sessionMethodsKeyframeIndex(*captureText) : std::nullopt;
    if (kind == "movie") {
        name = "walkthrough.mp4";
    } else if (index) {
        auto keyframes = FrameTimeline::keyframes(FrameTimeline::loadForReview(folder), session.duration);
        if (*index < 0 || *index >= static_cast<std::int64_t>(keyframes.size())) {
            return nullptr;
        }
        name = keyframes[static_cast<std::size_t>(*index)].frame.file;
    } else if (const Capture* capture = sessionMethodsCapture(session, captureText)) {
        name = capture->filename;
    } else {
        return nullptr;
    }
    // The names come from files the session folder holds, so they are checked the same way
    // whatever their origin: a name that leads out of the folder, through ".." or a link, gives
    // nothing.
    try {
        const auto root = platform::files::resolvingSymlinksInPath(folder);
        const auto candidate = platform::files::resolvingSymlinksInPath(root / name);
        const std::string prefix = root.string() + "/";
        if (candidate.string().starts_with(prefix) && platform::files::fileExists(candidate)) {
            return candidate.string();
        }
    } catch (const std::exception&) {
        // A folder that cannot be read has nothing to hand out.
    }
    return nullptr;
}

} // namespace orvek
