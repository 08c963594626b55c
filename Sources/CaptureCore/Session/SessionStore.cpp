/*
 * Keeps one folder per session under a common root in step with the rows of a database, and passes
 * changes on to an export writer when one is attached. Session paths come from directory(), and
 * isOwnedDirectory(), often by way of requireOwned(), decides whether saving, loading or deleting
 * goes ahead. Creation makes the folder before the row and deletion removes the folder before the
 * row, so a deletion that fails halfway can still be found through the database. The result
 * queries compare resultDirectory() with directory(): equal paths mean that the session folder
 * itself holds the result. setExports() must come before the operations that are to reach an
 * export folder, since they look at m_exports when they run.
 */
#include "CaptureCore/Session/SessionStore.h"

#include "CaptureCore/Frames/FrameTimeline.h"
#include "CaptureCore/Session/SessionDatabase.h"
#include "CaptureCore/Session/SessionExports.h"
#include "Platform/Files/FileSystem.h"

#include <algorithm>
#include <exception>

namespace orvek {

namespace files = platform::files;
using platform::CocoaError;
using platform::UUID;
using Path = SessionStore::Path;

namespace {

// Octal mode: the owner may read, write and enter the folder, while group and others get nothing.
constexpr unsigned folderPermissions = 0700;
constexpr const char* framesFolder = "frames";

// Whether anything, a dangling link too, sits at the path.
bool itemExists(const Path& path)
{
    // Only the "no such file" code counts as absent. Any other CocoaError, such as a denied read,
    // answers true, so a caller never takes an unreadable item for a removed one.
    try {
        static_cast<void>(files::attributesOfItem(path));
        return true;
    } catch (const CocoaError& error) {
        return error.code != CocoaError::Code::fileReadNoSuchFile;
    }
}

// Accepts both codes under which a missing item can be reported, so that delete_() can tell
// "already gone" from a real failure.
bool isMissingItem(const CocoaError& error)
{
    return error.code == CocoaError::Code::fileNoSuchFile || error.code == CocoaError::Code::fileReadNoSuchFile;
}

// The movie the prompt names: the recording itself, or its copy in the export folder.
const char* movieNameFor(bool resultInSessionFolder)
{
    return resultInSessionFolder ? SessionExports::sessionMovieName : SessionExports::exportedMovieName;
}

} // namespace

SessionStore::SessionStore(const Path& root, std::shared_ptr<platform::Clock> clock)
    : m_clock(clock ? std::move(clock) : platform::defaultClock())
{
    // The steps depend on each other: the folder has to exist before the links in its path are
    // resolved, and databaseURL() reads m_root, which must therefore be set before the index is
    // opened.
    Path standardized = files::standardizedPath(root);
    files::createDirectory(standardized, files::IntermediateDirectories::create, folderPermissions);
    m_root = files::resolvingSymlinksInPath(standardized);
    m_database = SessionDatabase::create(databaseURL());
}

// Defaulted here rather than in the header, because the unique_ptr member needs the complete
// SessionDatabase type to destroy it.
SessionStore::~SessionStore() = default;

Path SessionStore::databaseURL() const
{
    return m_root / databaseName;
}

Path SessionStore::directory(const UUID& id) const
{
    return m_root / id.uuidString();
}

bool SessionStore::isOwnedDirectory(const Path& url) const
{
    // Compared as text with the resolved m_root, so a path that reaches the same folder through a
    // link does not match. Paths made by directory() pass because they are built from m_root.
    if (files::standardizedPath(url.parent_path()).string() != m_root.string()) {
        return false;
    }
    if (!UUID::fromString(url.filename().string())) {
        return false;
    }
    try {
        // Read without following a link: a link to a folder is not a folder of ours.
        return files::attributesOfItem(url).type == files::ItemType::directory;
    } catch (const CocoaError&) {
        return false;
    }
}

Path SessionStore::requireOwned(const UUID& id) const
{
    Path folder = directory(id);
    if (!isOwnedDirectory(folder)) {
        throw CocoaError(CocoaError::Code::fileNoSuchFile);
    }
    return folder;
}

// Gives the record exactly as the index holds it, without the values load() derives from the frame
// log.
Session SessionStore::storedRecord(const UUID& id)
{
    requireOwned(id);
    std::optional<Session> session = m_database->load(id);
    if (!session) {
        throw CocoaError(CocoaError::Code::fileNoSuchFile);
    }
    return std::move(*session);
}

// Unlike storedRecord(), goes through load(), so the keyframe count and the capture end times may
// differ from the stored ones.
Session SessionStore::loadedSession(const UUID& id)
{
    std::optional<Session> session = load(id);
    if (!session) {
        throw CocoaError(CocoaError::Code::fileNoSuchFile);
    }
    return std::move(*session);
}

void SessionStore::create(const Session& session)
{
    Path folder = directory(session.id);
    files::createDirectory(folder, files::IntermediateDirectories::require, folderPermissions);
    // A failure here leaves the new, empty session folder in place.
    files::createDirectory(folder / framesFolder, files::IntermediateDirectories::require);
    // The try block starts only after both folders were made. If it also covered their creation, a
    // session id that is already in use would lead undoCreate() to delete the existing session's
    // folder and row.
    try {
        if (m_exports) {
            m_exports->create(session, folder);
        }
        saveMetadata(session);
        publish(session);
    } catch (...) {
        undoCreate(session);
        throw;
    }
}

void SessionStore::undoCreate(const Session& session) noexcept
{
    if (!m_exports) {
        return;
    }
    Path folder = directory(session.id);
    try {
        m_exports->delete_(folder);
    } catch (const std::exception&) {
        // The export folder stays; so do the session folder with its marker and the index row,
        // so that a later deletion of the session can still find and remove all of it.
        return;
    }
    try {
        files::removeItem(folder);
    } catch (const std::exception&) {
    }
    // The row goes only once the folder is really gone. If the removal failed, or its outcome
    // cannot be read, the row stays and the session can still be found and deleted.
    if (!itemExists(folder)) {
        try {
            m_database->delete_(session.id);
        } catch (const std::exception&) {
        }
    }
}

void SessionStore::saveMetadata(const Session& session)
{
    // Checked before the index is touched, so no revision is raised for a session whose folder is
    // missing or replaced.
    requireOwned(session.id);
    m_database->save(session);
}

void SessionStore::publish(const Session& session)
{
    Path folder = requireOwned(session.id);
    // Runs without an export writer too, since interrupted writes can leave files in the session
    // folder itself.
    removeLeftovers(folder);
    if (m_exports) {
        m_exports->publish(session, folder);
    }
}

void SessionStore::save(const Session& session)
{
    // The record goes first: when publishing then fails, the error reaches the caller but the new
    // record and its raised revision stay.
    saveMetadata(session);
    publish(session);
}

std::optional<Session> SessionStore::load(const UUID& id)
{
    Path folder = directory(id);
    if (!isOwnedDirectory(folder)) {
        return std::nullopt;
    }
    std::optional<Session> session = m_database->load(id);
    // A session without an end is returned as stored, before the frame log is touched.
    if (!session || !session->endedAt) {
        return session;
    }

    // The frame log is read once; an unreadable log keeps the stored count and end times.
    std::vector<FrameSample> samples;
    try {
        samples = FrameTimeline::load(folder);
    } catch (const std::exception&) {
        return session;
    }

    // The keyframe count follows the scene clustering once it has numbered every frame.
    auto clusteredSamples = FrameTimeline::withClusters(samples, folder);
    // The test for emptiness is needed because all_of is true for an empty range, which would let
    // a log without samples overwrite the stored count.
    bool clustered = !clusteredSamples.empty()
        && std::all_of(clusteredSamples.begin(), clusteredSamples.end(),
            [](const FrameSample& sample) { return sample.clusterID.has_value(); });
    if (clustered) {
        session->keyframeCount
            = static_cast<std::int64_t>(FrameTimeline::clusters(clusteredSamples, session->duration).size());
    }

    // A capture without an end time ends with the keyframe interval it falls into.
    bool needsEndTimes = std::any_of(session->captures.begin(), session->captures.end(),
        [](const Capture& capture) { return !capture.endTime; });
    // The intervals are worked out only when some capture needs them.
    if (!needsEndTimes) {
        return session;
    }
    auto intervals = FrameTimeline::keyframes(samples, session->duration);
    for (Capture& capture : session->captures) {
        if (capture.endTime) {
            continue;
        }
        // Both ends are inclusive and the display must match. With one interval from 0 to 5 and
        // the next from 8 to 12, a capture at 3 ends at 5, while a capture at 6 lies in neither
        // and stays without an end time.
        auto interval = std::find_if(intervals.begin(), intervals.end(), [&](const KeyframeInterval& interval) {
            return interval.frame.displayID == capture.displayID && interval.frame.time <= capture.time
                && capture.time <= interval.end;
        });
        if (interval != intervals.end()) {
            capture.endTime = interval->end;
        }
    }
    return session;
}

std::vector<Session> SessionStore::load()
{
    std::vector<Session> sessions;
    for (const UUID& id : m_database->ids(std::nullopt, SessionDatabase::PendingDeletion::ignored)) {
        // A row whose folder is missing or not owned gives nothing here and is skipped, so the
        // list can be shorter than count().
        if (auto session = load(id)) {
            sessions.push_back(std::move(*session));
        }
    }
    return sessions;
}

bool SessionStore::contains(const UUID& id)
{
    if (!m_database->revision(id)) {
        return false;
    }
    return isOwnedDirectory(directory(id));
}

// This and the next three queries are answered by the index alone; the store does not check the
// session folder, as contains() does.
std::optional<SessionSummary> SessionStore::summary(const UUID& id)
{
    return m_database->summary(id);
}

std::vector<SessionSummary> SessionStore::summaries(std::int64_t limit, std::int64_t offset)
{
    return m_database->summaries(limit, offset);
}

std::optional<std::int64_t> SessionStore::revision(const UUID& id)
{
    return m_database->revision(id);
}

std::int64_t SessionStore::count()
{
    return m_database->scalar("SELECT count(*) FROM sessions");
}

void SessionStore::delete_(const UUID& id)
{
    Path folder = directory(id);
    try {
        static_cast<void>(files::attributesOfItem(folder));
    } catch (const CocoaError& error) {
        // An error other than a missing folder must not drop the row, because the folder may still
        // be there and would then no longer be found through the index.
        if (!isMissingItem(error)) {
            throw;
        }
        // The folder is gone already; only the index still knows the session.
        m_database->delete_(id);
        return;
    }
    if (!isOwnedDirectory(folder)) {
        throw CocoaError(CocoaError::Code::fileReadNoPermission);
    }
    // Marked first, so that a deletion cut short (a failed removal, or the process ending) is
    // finished by the next sweep.
    m_database->beginDeletion(id);
    if (m_exports) {
        try {
            m_exports->delete_(folder);
        } catch (const std::exception&) {
            // An export folder that cannot be removed (replaced by the user, say) is left to the user.
        }
    }
    // If the process ends between these two steps, the marked row is left without a folder. The
    // next sweep then takes the branch for a missing folder above and removes the row.
    files::removeItem(folder);
    m_database->delete_(id);
}

void SessionStore::removeFromApp(const UUID& id)
{
    Path folder = directory(id);
    if (!isOwnedDirectory(folder)) {
        throw CocoaError(CocoaError::Code::fileReadNoPermission);
    }
    // No pending mark is set here: a sweep would answer it with delete_(), which removes the
    // export folder as well.
    files::removeItem(folder);
    m_database->delete_(id);
}

void SessionStore::sweep(platform::Date now, const std::set<UUID>& excluding)
{
    auto expired = m_database->ids(now, SessionDatabase::PendingDeletion::ignored);
    auto pending = m_database->ids(std::nullopt, SessionDatabase::PendingDeletion::only);
    // The set merges both lists, so a session that is expired and also pending is tried once. The
    // exclusion below holds for pending sessions too.
    std::set<UUID> due(expired.begin(), expired.end());
    due.insert(pending.begin(), pending.end());

    std::exception_ptr firstFailure;
    for (const UUID& id : due) {
        if (excluding.contains(id)) {
            continue;
        }
        try {
            delete_(id);
        } catch (...) {
            if (!firstFailure) {
                firstFailure = std::current_exception();
            }
        }
    }
    if (firstFailure) {
        std::rethrow_exception(firstFailure);
    }
}

Path SessionStore::resultDirectory(const UUID& id) const
{
    Path folder = directory(id);
    return m_exports ? m_exports->directory(folder) : folder;
}

Session SessionStore::resultSession(const Session& session) const
{
    return m_exports ? m_exports->publicSession(session, directory(session.id)) : session;
}

std::string SessionStore::movieName(const Session& session) const
{
    return movieNameFor(resultDirectory(session.id) == directory(session.id));
}

std::string SessionStore::resultText(const Session& session, const Output::Preparation& preparation) const
{
    Path folder = resultDirectory(session.id);
    bool inSessionFolder = folder == directory(session.id);
    std::optional<Path> evidence;
    // Evidence is passed only when the result lives in the session folder; for an export folder it
    // stays empty.
    if (inSessionFolder) {
        evidence = folder;
    }
    return Output::text(resultSession(session), folder, evidence, movieNameFor(inSessionFolder), std::nullopt,
        std::nullopt, preparation);
}

Path SessionStore::resultPromptURL(const UUID& id) const
{
    Path folder = resultDirectory(id);
    return folder / (folder == directory(id) ? internalPromptName : SessionExports::promptPageName);
}

std::string SessionStore::pointerPrompt(const Session& session) const
{
    // Either source is enough: a session with 0 frames and one capture still counts as having a
    // screen.
    bool hasScreen = session.frameCount >= 1 || !session.captures.empty();
    return Output::pointerPrompt(resultPromptURL(session.id), hasScreen);
}

void SessionStore::writeInternalPrompt(const Session& session, const Output::Preparation& preparation)
{
    // Written only into a folder of ours: through a link named like the session it would land
    // in whatever folder the link names.
    Path folder = requireOwned(session.id);
    // The text is made for the result folder even though the file goes into the session folder, so
    // with an export in use it is the export's folder and movie name that are passed to
    // Output::text().
    files::writeFile(folder / internalPromptName, resultText(session, preparation), files::WriteOption::atomic);
}

void SessionStore::markProcessing(const UUID& id, const ProcessingPayload& payload)
{
    Path folder = requireOwned(id);
    files::writeFile(folder / processingMarker, payload, files::WriteOption::atomic);
}

std::optional<SessionStore::ProcessingPayload> SessionStore::processingPayload(const UUID& id) const
{
    Path folder = directory(id);
    if (!isOwnedDirectory(folder)) {
        return std::nullopt;
    }
    // A missing marker and an unreadable one give the same answer, so an empty result does not
    // prove that no marker exists.
    try {
        return files::readFile(folder / processingMarker);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void SessionStore::clearProcessing(const UUID& id)
{
    Path folder = directory(id);
    if (!isOwnedDirectory(folder)) {
        return;
    }
    try {
        files::removeItem(folder / processingMarker);
    } catch (const std::exception&) {
        // Already gone, or not removable now; either way there is nothing to report.
    }
}

std::vector<UUID> SessionStore::unfinishedProcessing() const
{
    std::vector<UUID> ids;
    try {
        ids = m_database->ids(std::nullopt, SessionDatabase::PendingDeletion::ignored);
    } catch (const std::exception&) {
        return {};
    }
    std::vector<UUID> unfinished;
    for (const UUID& id : ids) {
        Path folder = directory(id);
        // The marker test alone is not enough: it would also succeed through a link standing in
        // the folder's place, which the ownership check rejects.
        if (itemExists(folder / processingMarker) && isOwnedDirectory(folder)) {
            unfinished.push_back(id);
        }
    }
    return unfinished;
}

} // namespace orvek
