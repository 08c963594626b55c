// The review edits of SessionStore: rename, editingReviewText, removeCapture, annotateCapture and
// include.

#include "CaptureCore/Session/SessionDatabase.h"
#include "CaptureCore/Session/SessionStore.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Json/Json.h"
#include "Platform/Text/Text.h"

#include <algorithm>

namespace orvek {

namespace files = platform::files;
using platform::CocoaError;
using platform::UUID;
using Path = SessionStore::Path;

namespace {

// Counted in grapheme clusters on the trimmed title: 200 pass, 201 are refused.
constexpr std::size_t maximumTitleLength = 200;
constexpr std::size_t maximumReviewTextLength = 100000;
constexpr const char* framesPrefix = "frames/";

// Looks only at the first scalar of each cluster. That is enough for CR LF, which forms one
// cluster and is recognised by its CR.
bool containsLineBreak(std::string_view text)
{
    auto characters = platform::graphemeClusters(text);
    return std::any_of(characters.begin(), characters.end(),
        [](std::string_view character) { return platform::isNewline(platform::firstScalar(character)); });
}

[[noreturn]] void refuseEdit()
{
    throw CocoaError(CocoaError::Code::fileWriteUnknown);
}

AINugget decodeNugget(const std::string& json)
{
    return platform::decodeJson<AINugget>(platform::parseJson(json));
}

// The form of std::equal with both ends returns false for point lists of different length instead
// of reading past the shorter one.
bool canonicallyEqual(const AINugget& a, const AINugget& b)
{
    return platform::canonicallyEqual(a.title, b.title) && platform::canonicallyEqual(a.summary, b.summary)
        && std::equal(a.points.begin(), a.points.end(), b.points.begin(), b.points.end(),
            [](const std::string& x, const std::string& y) { return platform::canonicallyEqual(x, y); });
}

// Whether `index` addresses an element of a list of `count` elements.
bool inRange(std::int64_t index, std::size_t count)
{
    // The sign is tested before the cast to unsigned. With count 3, indexes 0 to 2 pass, while 3
    // and -1 do not.
    return index >= 0 && static_cast<std::uint64_t>(index) < count;
}

} // namespace

void SessionStore::rename(const UUID& id, const std::string& title)
{
    Session session = storedRecord(id);
    std::string trimmed = platform::trimmingWhitespaceAndNewlines(title);
    // Both checks run on the trimmed text, so a line break at either end is dropped and only one
    // inside the title is refused.
    if (platform::graphemeCount(trimmed) > maximumTitleLength || containsLineBreak(trimmed)) {
        throw CocoaError(CocoaError::Code::fileWriteInvalidFileName);
    }
    // A blank title removes the custom one: three spaces trim to an empty string, which is stored
    // as absent.
    session.customTitle = trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
    // Only the database record is written here; the capture edits below go through save() instead.
    m_database->save(session);
}

// Returns an edited copy and stores nothing, so the caller has to save it. `expected` must match
// the session's current text; if it differs, the edit is refused rather than overwriting a newer
// one. `index` counts only for "transcript" and "point".
Session SessionStore::editingReviewText(const UUID& id, const std::string& field, std::int64_t index,
    const std::string& expected, const std::string& text)
{
    Session session = storedRecord(id);
    // A session whose expiry equals the current time counts as expired and is refused.
    if (!(session.expiresAt() > m_clock->date()) || platform::graphemeCount(text) > maximumReviewTextLength) {
        refuseEdit();
    }

    if (field == "transcript") {
        std::vector<Speech> passages = session.presentedSpeech();
        if (!inRange(index, passages.size())
            || !platform::canonicallyEqual(passages[static_cast<std::size_t>(index)].text, expected)) {
            refuseEdit();
        }
        passages[static_cast<std::size_t>(index)].text = text;
        // The whole list, so that the edited transcript no longer depends on the AI result.
        session.editedSpeech = std::move(passages);
        return session;
    }

    // Edits build on earlier edits; the valid AI result serves as the base only while there is no
    // edited nugget.
    std::optional<AINugget> base = session.editedNugget;
    if (!base) {
        if (auto ai = session.validAI()) {
            base = ai->nugget;
        }
    }
    if (!base) {
        refuseEdit();
    }
    AINugget edited = *base;
    if (field == "nugget") {
        // Here `expected` and `text` are each the JSON of a whole nugget. Comparing decoded values
        // makes key order and spacing in the JSON irrelevant.
        if (!canonicallyEqual(decodeNugget(expected), *base)) {
            refuseEdit();
        }
        edited = decodeNugget(text);
    } else if (field == "title") {
        if (!platform::canonicallyEqual(base->title, expected)) {
            refuseEdit();
        }
        edited.title = text;
    } else if (field == "summary") {
        if (!platform::canonicallyEqual(base->summary, expected)) {
            refuseEdit();
        }
        edited.summary = text;
    } else if (field == "point") {
        if (!inRange(index, base->points.size())
            || !platform::canonicallyEqual(base->points[static_cast<std::size_t>(index)], expected)) {
            refuseEdit();
        }
        edited.points[static_cast<std::size_t>(index)] = text;
    } else {
        refuseEdit();
    }
    session.editedNugget = std::move(edited);
    return session;
}

// An unknown captureID leaves the list as it was and raises no error, unlike in annotateCapture.
// The image file is not touched here.
Session SessionStore::removeCapture(const UUID& captureID, const UUID& sessionID)
{
    Session session = loadedSession(sessionID);
    std::erase_if(session.captures, [&](const Capture& capture) { return capture.id == captureID; });
    // Saved and published also when nothing was removed: the caller asked for the current state.
    save(session);
    return session;
}

Session SessionStore::annotateCapture(const UUID& captureID, const UUID& sessionID,
    std::span<const std::uint8_t> jpeg, const std::vector<std::vector<Point>>& strokes, bool numberStrokes)
{
    Session session = loadedSession(sessionID);
    auto capture = std::find_if(session.captures.begin(), session.captures.end(),
        [&](const Capture& capture) { return capture.id == captureID; });
    // Checked before the image is written, so an unknown capture leaves no stray file.
    if (capture == session.captures.end()) {
        throw CocoaError(CocoaError::Code::fileNoSuchFile);
    }

    // A fresh name each time: the previous image stays valid for undo.
    std::string name = drawingPrefix + UUID::generate().uuidString() + ".jpg";
    // Written before save(), so the saved record does not name an image that was never written.
    files::writeFile(directory(sessionID) / name, jpeg, files::WriteOption::atomic);

    capture->filename = name;
    capture->kind = CaptureKind::drawing;
    capture->strokes.insert(capture->strokes.end(), strokes.begin(), strokes.end());
    if (numberStrokes) {
        // Only strokes that hold a point carry a number.
        auto drawn = std::count_if(strokes.begin(), strokes.end(),
            [](const std::vector<Point>& stroke) { return !stroke.empty(); });
        // New strokes add to earlier ones: a count of 2 and three strokes, one of them empty, give
        // 4. An absent count starts from 0.
        capture->numberedStrokeCount = capture->numberedStrokeCount.value_or(0) + drawn;
    }
    save(session);
    return session;
}

Session SessionStore::include(const KeyframeInterval& keyframe, const UUID& sessionID)
{
    Session session = loadedSession(sessionID);
    Path folder = directory(sessionID);
    const std::string& file = keyframe.frame.file;
    if (!file.starts_with(framesPrefix) || file.find("..") != std::string::npos) {
        throw CocoaError(CocoaError::Code::fileReadNoSuchFile);
    }
    // Links resolved: a link inside "frames/" must not make a file outside the session a capture,
    // which every later publication would refuse to copy.
    Path resolved = files::resolvingSymlinksInPath(folder / file);
    // The added "/" keeps a neighbour with a longer name out: "/s/12" is a prefix of
    // "/s/123/a.jpg", but "/s/12/" is not.
    if (!resolved.string().starts_with(files::resolvingSymlinksInPath(folder).string() + "/")
        || !files::fileExists(resolved)) {
        throw CocoaError(CocoaError::Code::fileReadNoSuchFile);
    }

    bool alreadyCaptured = std::any_of(session.captures.begin(), session.captures.end(),
        [&](const Capture& capture) { return capture.filename == file; });
    // Including the same frame twice changes nothing: no second capture, no save and no new
    // prompt.
    if (alreadyCaptured) {
        return session;
    }
    session.captures.emplace_back(
        keyframe.frame.time, keyframe.end, file, CaptureKind::manual, keyframe.frame.displayID,
        std::vector<std::vector<Point>> {});
    // Stable, so the capture just appended lands after those with the same time, and those keep
    // their order.
    std::stable_sort(session.captures.begin(), session.captures.end(),
        [](const Capture& a, const Capture& b) { return a.time < b.time; });

    save(session);
    std::string prompt = Output::text(session, folder, std::nullopt, SessionExports::sessionMovieName,
        std::nullopt, std::nullopt, std::nullopt);
    files::writeFile(folder / internalPromptName, prompt, files::WriteOption::atomic);
    return session;
}

} // namespace orvek
