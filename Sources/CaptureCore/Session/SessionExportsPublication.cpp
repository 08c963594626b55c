// Publication of a session into its export folder: SessionExports::prepare, publish, writeJPEG and
// the Publication operations.

#include "CaptureCore/Frames/FrameTimeline.h"
#include "CaptureCore/Session/SessionExports.h"
#include "Platform/Core/CancellationError.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Images/ImageFile.h"
#include "Platform/Json/Json.h"
#include "Platform/Text/Text.h"
#include "Platform/UUID/UUID.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <string_view>

namespace orvek {

namespace files = platform::files;
namespace images = platform::images;
using platform::CocoaError;
using Path = SessionExports::Path;

namespace {

constexpr double jpegQuality = 0.92;

std::string freshName()
{
    return platform::UUID::generate().uuidString();
}

// Whether `path`, with links resolved, lies strictly inside `folder` (itself resolved).
bool isInside(const Path& path, const Path& folder)
{
    return files::resolvingSymlinksInPath(path).string().starts_with(
        files::resolvingSymlinksInPath(folder).string() + "/");
}

void removeIgnoringErrors(const Path& path) noexcept
{
    try {
        files::removeItem(path);
    } catch (const std::exception&) {
    }
}

constexpr std::string_view stagingPrefix = ".Writing-";
constexpr std::string_view probePrefix = ".orvek-write-check-";

// The staging folders of publications prepared in this process and not yet discarded: a sweep of
// leftovers (which may run while another preparation copies) leaves them alone.
struct StagingInProgress {
    std::mutex mutex;
    std::set<Path> folders;
};

StagingInProgress& stagingInProgress()
{
    static StagingInProgress staging;
    return staging;
}

void beginStaging(const Path& folder)
{
    auto& staging = stagingInProgress();
    std::lock_guard lock(staging.mutex);
    staging.folders.insert(folder);
}

void endStaging(const Path& folder) noexcept
{
    auto& staging = stagingInProgress();
    std::lock_guard lock(staging.mutex);
    staging.folders.erase(folder);
}

bool isStagingInProgress(const Path& folder)
{
    auto& staging = stagingInProgress();
    std::lock_guard lock(staging.mutex);
    return staging.folders.contains(folder);
}

// Whether `name` is `prefix` followed by a UUID.
bool isPrefixAndUUID(std::string_view name, std::string_view prefix)
{
    return name.starts_with(prefix) && platform::UUID::fromString(name.substr(prefix.size()));
}

// Removes the leftovers directly inside `folder` (see SessionExports::removeLeftovers).
void removeLeftoversIn(const Path& folder, const SessionExports::IsMainThreadFile& isAtomicTarget) noexcept
{
    std::vector<Path> items;
    try {
        items = files::contentsOfDirectory(folder);
    } catch (const std::exception&) {
        return;
    }
    for (const auto& item : items) {
        const std::string name = item.filename().string();
        try {
            auto type = files::attributesOfItem(item).type;
            bool leftover = false;
            if (type == files::ItemType::directory) {
                leftover = isPrefixAndUUID(name, stagingPrefix) && !isStagingInProgress(item);
            } else if (type == files::ItemType::regular) {
                auto target = files::atomicWriteTarget(name);
                leftover = isPrefixAndUUID(name, probePrefix) || (target && isAtomicTarget(*target));
            }
            if (leftover) {
                files::removeItem(item);
            }
        } catch (const std::exception&) {
            // Gone meanwhile, or not removable now: the next preparation tries again.
        }
    }
}

bool sameBytes(const Path& file, std::string_view bytes)
{
    try {
        auto existing = files::readFile(file);
        return std::string_view(reinterpret_cast<const char*>(existing.data()), existing.size()) == bytes;
    } catch (const CocoaError&) {
        return false;
    }
}

} // namespace

void SessionExports::writeJPEG(const Path& source, const Path& target)
{
    std::vector<std::uint8_t> data;
    try {
        data = files::readFile(source);
    } catch (const CocoaError&) {
        throw CocoaError(CocoaError::Code::fileReadCorruptFile);
    }
    if (images::typeOf(data) == images::ImageType::jpeg) {
        // Already JPEG: the exact bytes, never re-encoded.
        files::writeFile(target, data, files::WriteOption::plain);
        return;
    }
    auto image = images::decode(data);
    // The source's memory goes before the encoder needs its own.
    data = {};
    if (!image) {
        throw CocoaError(CocoaError::Code::fileReadCorruptFile);
    }
    auto jpeg = images::encodeJPEG(*image, jpegQuality);
    if (!jpeg) {
        throw CocoaError(CocoaError::Code::fileWriteUnknown);
    }
    files::writeFile(target, *jpeg, files::WriteOption::plain);
}

std::optional<SessionExports::Publication> SessionExports::prepare(const Session& session,
    const Path& internalDirectory, const CancellationCheck& isCancelled, Scope scope,
    const Output::Preparation& preparation)
{
    Path metadata = internalDirectory / markerName;
    if (!files::fileExists(metadata)) {
        return std::nullopt;
    }
    Publication publication;
    publication.metadata = metadata;
    publication.originalLocation = files::readFile(metadata);
    Location previous = platform::decodeJson<Location>(platform::parseJson(publication.originalLocation));

    Path directory(previous.path);
    if (identity(directory) != previous.identity) {
        throw CocoaError(CocoaError::Code::fileWriteNoPermission);
    }
    publication.directory = directory;

    std::vector<std::string> subfolders;
    if (scope == Scope::full) {
        subfolders = { "Screenshots", "Keyframes" };
    } else if (scope == Scope::promptAndCaptures) {
        subfolders = { "Screenshots" };
    }
    for (const auto& name : subfolders) {
        Path folder = directory / name;
        if (!files::fileExists(folder)) {
            files::createDirectory(folder, files::IntermediateDirectories::require);
        }
        publication.folderIdentities[folder] = identity(folder);
    }

    // The session as the prompt page shows it: captures under their published names.
    auto captureNames = screenshotNames(session);
    Session published = session;
    for (std::size_t index = 0; index < published.captures.size(); ++index) {
        published.captures[index].filename = captureNames[index];
    }

    std::map<std::string, std::string> mapping;
    if (scope == Scope::movieOnly) {
        mapping = previous.files;
    } else {
        if (scope == Scope::promptAndCaptures) {
            for (const auto& [name, source] : previous.files) {
                if (!name.starts_with("Screenshots/")) {
                    mapping.emplace(name, source);
                }
            }
        }
        for (std::size_t index = 0; index < session.captures.size(); ++index) {
            mapping[captureNames[index]] = session.captures[index].filename;
        }
        if (scope == Scope::full && session.endedAt
            && files::fileExists(internalDirectory / "frames.jsonl")) {
            auto intervals
                = FrameTimeline::keyframes(FrameTimeline::loadForReview(internalDirectory), session.duration);
            std::vector<double> frameTimes;
            for (const auto& interval : intervals) {
                frameTimes.push_back(interval.frame.time);
            }
            auto keyframeNames = imageNames(frameTimes, "Keyframes");
            for (std::size_t index = 0; index < intervals.size(); ++index) {
                mapping[keyframeNames[index]] = intervals[index].frame.file;
            }
        }
    }
    if (files::fileExists(internalDirectory / sessionMovieName)) {
        mapping[exportedMovieName] = sessionMovieName;
    }

    publication.staging = directory / (std::string(stagingPrefix) + freshName());
    beginStaging(publication.staging);
    try {
        files::createDirectory(publication.staging, files::IntermediateDirectories::require);
    } catch (...) {
        endStaging(publication.staging);
        throw;
    }
    try {
        Path sessionRoot = files::resolvingSymlinksInPath(internalDirectory);
        for (const auto& [name, source] : mapping) {
            if (scope == Scope::movieOnly && name != exportedMovieName) {
                continue; // stays as published
            }
            if (isCancelled && isCancelled()) {
                throw platform::CancellationError();
            }
            // The session's files only: no "..", no link out of the session folder.
            Path resolved = files::resolvingSymlinksInPath(internalDirectory / source);
            if (!resolved.string().starts_with(sessionRoot.string() + "/")) {
                throw CocoaError(CocoaError::Code::fileReadNoPermission);
            }
            Path target = directory / name;
            auto earlier = previous.files.find(name);
            if (earlier != previous.files.end() && earlier->second == source && files::fileExists(target)) {
                continue; // already there; contents are not compared
            }
            Path staged = publication.staging / freshName();
            if (target.extension() == ".jpg") {
                writeJPEG(resolved, staged);
            } else {
                // A copy: the session's own file is never moved or linked.
                files::copyItem(resolved, staged);
            }
            publication.prepared[name] = staged;
        }
    } catch (...) {
        removeIgnoringErrors(publication.staging);
        endStaging(publication.staging);
        throw;
    }

    for (const auto& entry : previous.files) {
        if (!mapping.contains(entry.first)) {
            publication.removed.push_back(entry.first);
        }
    }
    publication.location = previous;
    publication.location.files = mapping;
    if (scope == Scope::full) {
        publication.location.formatVersion = currentFormatVersion;
    }
    publication.removeLegacyPrompt = scope == Scope::full && !previous.formatVersion;
    if (scope != Scope::movieOnly) {
        bool movie = mapping.contains(exportedMovieName);
        bool keyframes = std::any_of(mapping.begin(), mapping.end(),
            [](const auto& entry) { return entry.first.starts_with("Keyframes/"); });
        publication.prompt = Output::text(
            published, directory, std::nullopt, exportedMovieName, movie, keyframes, preparation);
    }
    return publication;
}

void SessionExports::Publication::validate() const
{
    if (files::readFile(metadata) != originalLocation) {
        throw CocoaError(CocoaError::Code::fileWriteNoPermission);
    }
    if (identity(directory) != location.identity) {
        throw CocoaError(CocoaError::Code::fileWriteNoPermission);
    }
    for (const auto& [folder, recorded] : folderIdentities) {
        if (identity(folder) != recorded) {
            throw CocoaError(CocoaError::Code::fileWriteNoPermission);
        }
    }
}

void SessionExports::Publication::commit() const
{
    validate();
    // Names come from a marker, a file like any other: never place anything outside.
    for (const auto& entry : prepared) {
        if (!isInside(directory / entry.first, directory)) {
            throw CocoaError(CocoaError::Code::fileWriteNoPermission);
        }
    }
    // The marker lists every name the folder may hold before the first new name moves in: the
    // next publication removes what it does not list, so a file moved in just before the process
    // was killed must already be listed. Old names keep their old sources (a replaced file then
    // counts as changed and is copied again); new names get their new ones.
    Location interim = platform::decodeJson<Location>(platform::parseJson(originalLocation));
    bool listsNewNames = false;
    for (const auto& entry : prepared) {
        auto source = location.files.find(entry.first);
        if (source != location.files.end() && interim.files.insert(*source).second) {
            listsNewNames = true;
        }
    }
    if (listsNewNames) {
        files::writeFile(metadata, platform::writeJson(toJSON(interim)), files::WriteOption::atomic);
    }
    for (const auto& [name, staged] : prepared) {
        Path target = directory / name;
        if (files::fileExists(target)) {
            files::replaceItem(target, staged);
        } else {
            files::moveItem(staged, target);
        }
    }
    for (const auto& name : removed) {
        Path item = directory / name;
        if (!isInside(item, directory)) {
            throw CocoaError(CocoaError::Code::fileWriteNoPermission);
        }
        if (files::fileExists(item)) {
            files::removeItem(item);
        }
    }
    if (prompt) {
        // The prompt arrives as bytes; a page is only built from well-formed text.
        std::string page = Output::html(platform::repairingUTF8(*prompt));
        Path pagePath = directory / promptPageName;
        if (!sameBytes(pagePath, page)) {
            files::writeFile(pagePath, page, files::WriteOption::atomic);
        }
        if (files::fileExists(directory / "Prompt.md")) {
            files::removeItem(directory / "Prompt.md");
        }
    }
    if (removeLegacyPrompt && files::fileExists(directory / "Transcript.md")) {
        files::removeItem(directory / "Transcript.md");
    }
    files::writeFile(metadata, platform::writeJson(toJSON(location)), files::WriteOption::atomic);
}

void SessionExports::Publication::discard() const noexcept
{
    removeIgnoringErrors(staging);
    endStaging(staging);
}

void SessionExports::removeLeftovers(const Path& internalDirectory, const IsMainThreadFile& isMainThreadFile) noexcept
{
    removeLeftoversIn(internalDirectory,
        [&](std::string_view name) { return name == markerName || (isMainThreadFile && isMainThreadFile(name)); });
    // The export folder only while it is the one the marker made: a folder the user put in its
    // place is not ours to clean.
    try {
        Location location = platform::decodeJson<Location>(platform::parseJson(files::readFile(internalDirectory / markerName)));
        Path directory(location.path);
        if (identity(directory) != location.identity) {
            return;
        }
        removeLeftoversIn(directory, [](std::string_view name) { return name == promptPageName; });
    } catch (const std::exception&) {
        // No marker, or no export folder to clean.
    }
}

void SessionExports::publish(const Session& session, const Path& internalDirectory)
{
    auto publication = prepare(session, internalDirectory, {}, Scope::full, Output::Preparation::complete);
    if (!publication) {
        return;
    }
    try {
        publication->commit();
    } catch (...) {
        publication->discard();
        throw;
    }
    publication->discard();
}

} // namespace orvek
