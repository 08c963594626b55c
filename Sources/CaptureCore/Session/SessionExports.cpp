#include "CaptureCore/Session/SessionExports.h"

#include "CaptureCore/Session/Output.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Json/JsonCoding.h"
#include "Platform/Time/DateFormatter.h"
#include "Platform/UUID/UUID.h"

#include <cstdio>
#include <exception>

namespace orvek {

namespace files = platform::files;
using platform::CocoaError;
using Path = SessionExports::Path;

namespace {

Path markerPath(const Path& internalDirectory)
{
    return internalDirectory / SessionExports::markerName;
}

SessionExports::Location readMarker(const Path& internalDirectory)
{
    auto bytes = files::readFile(markerPath(internalDirectory));
    return platform::decodeJson<SessionExports::Location>(platform::parseJson(bytes));
}

// The marker when there is one; an unreadable marker throws.
std::optional<SessionExports::Location> existingMarker(const Path& internalDirectory)
{
    if (!files::fileExists(markerPath(internalDirectory))) {
        return std::nullopt;
    }
    return readMarker(internalDirectory);
}

// The marker for the lookups, which treat an unreadable marker as none.
std::optional<SessionExports::Location> readableMarker(const Path& internalDirectory)
{
    try {
        return readMarker(internalDirectory);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A folder's path as text, without a trailing separator.
std::string pathText(const Path& folder)
{
    std::string text = folder.string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

bool sameFolder(const Path& a, const Path& b)
{
    return files::standardizedPath(a).string() == files::standardizedPath(b).string();
}

// Steps 2 to 4 of the write check: write an empty probe file that must not exist yet, then
// remove it whether or not the write succeeded; the write's error is the result.
void writeProbe(const Path& folder)
{
    Path probe = folder / (".orvek-write-check-" + platform::UUID::generate().uuidString());
    std::exception_ptr failure;
    try {
        files::writeFile(probe, std::string_view {}, files::WriteOption::withoutOverwriting);
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        files::removeItem(probe);
    } catch (const CocoaError&) {
        // Nothing was written, or it cannot be removed; neither changes the answer.
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace

SessionExports::SessionExports(Path preferredRoot, Path fallbackRoot, CanDeleteRoot canDeleteRoot,
    PrepareRoot prepareRoot, CurrentTimeZone currentTimeZone)
    : m_preferredRoot(std::move(preferredRoot))
    , m_fallbackRoot(std::move(fallbackRoot))
    , m_canDeleteRoot(std::move(canDeleteRoot))
    , m_prepareRoot(std::move(prepareRoot))
    , m_currentTimeZone(std::move(currentTimeZone))
{
    if (!m_canDeleteRoot) {
        m_canDeleteRoot = [](const Path&) { return true; };
    }
    if (!m_prepareRoot) {
        m_prepareRoot = [](const Path& folder) {
            files::createDirectory(folder, files::IntermediateDirectories::create);
        };
    }
    if (!m_currentTimeZone) {
        m_currentTimeZone = [] { return platform::TimeZone::current(); };
    }
}

std::string SessionExports::fallbackMessage() const
{
    return "Could not write to the selected folder. New sessions will be saved in " + pathText(m_fallbackRoot)
        + ".";
}

void SessionExports::switchToFallbackRoot()
{
    m_preferredRoot = m_fallbackRoot;
    m_notice = fallbackMessage();
}

void SessionExports::probe(const Path& folder) const
{
    m_prepareRoot(folder);
    writeProbe(folder);
}

void SessionExports::validateSaveRoot()
{
    try {
        probe(m_preferredRoot);
        m_notice.clear();
        return;
    } catch (...) {
        if (sameFolder(m_preferredRoot, m_fallbackRoot)) {
            throw;
        }
    }
    probe(m_fallbackRoot);
    switchToFallbackRoot();
}

Path SessionExports::allocate(const Path& root, platform::Date createdAt) const
{
    m_prepareRoot(root);
    // Links resolved first, so the marker records the folder's real path and the identity check
    // (which refuses paths through links) accepts it even when the save folder is a link.
    Path base = files::resolvingSymlinksInPath(root);
    std::string name = folderName(createdAt, m_currentTimeZone());
    for (int attempt = 1; attempt <= maximumAttempts; ++attempt) {
        Path candidate = base / (attempt == 1 ? name : name + " (" + std::to_string(attempt) + ")");
        try {
            files::createDirectory(candidate, files::IntermediateDirectories::require);
            return candidate;
        } catch (const CocoaError& error) {
            // Any item of that name, a plain file too, makes the name taken.
            if (error.code != CocoaError::Code::fileWriteFileExists) {
                throw;
            }
        }
    }
    throw CocoaError(CocoaError::Code::fileWriteFileExists);
}

void SessionExports::adopt(const Path& folder, const Path& internalDirectory)
{
    try {
        write(Location { pathText(folder), identity(folder), {}, currentFormatVersion }, internalDirectory);
    } catch (...) {
        try {
            files::removeItem(folder);
        } catch (const CocoaError&) {
        }
        throw;
    }
}

void SessionExports::create(const Session& session, const Path& internalDirectory)
{
    if (existingMarker(internalDirectory)) {
        return;
    }
    validateSaveRoot();
    std::optional<Path> folder;
    try {
        folder = allocate(m_preferredRoot, session.createdAt);
    } catch (...) {
        if (sameFolder(m_preferredRoot, m_fallbackRoot)) {
            throw;
        }
    }
    if (!folder) {
        folder = allocate(m_fallbackRoot, session.createdAt);
        switchToFallbackRoot();
    }
    adopt(*folder, internalDirectory);
}

bool SessionExports::isDirectlyInsideARoot(const Path& folder) const
{
    Path resolved = files::resolvingSymlinksInPath(folder);
    if (!resolved.has_filename() || resolved == resolved.root_path()) {
        return false;
    }
    Path parent = resolved.parent_path();
    return parent == files::resolvingSymlinksInPath(m_preferredRoot)
        || parent == files::resolvingSymlinksInPath(m_fallbackRoot);
}

void SessionExports::delete_(const Path& internalDirectory)
{
    std::optional<Location> location = existingMarker(internalDirectory);
    if (!location) {
        return;
    }
    Path folder(location->path);
    if (!m_canDeleteRoot(folder)) {
        throw CocoaError(CocoaError::Code::fileReadNoPermission);
    }
    try {
        static_cast<void>(files::attributesOfItem(folder));
    } catch (const CocoaError& error) {
        if (error.code == CocoaError::Code::fileNoSuchFile
            || error.code == CocoaError::Code::fileReadNoSuchFile) {
            return; // already gone
        }
        throw;
    }
    // The marker is a file like any other: never let it name a folder this class did not make
    // inside one of its roots (the user's home, say).
    if (!isDirectlyInsideARoot(folder)) {
        throw CocoaError(CocoaError::Code::fileReadNoPermission);
    }
    if (identity(folder) != location->identity) {
        throw CocoaError(CocoaError::Code::fileReadNoPermission);
    }
    files::removeItem(folder);
}

bool SessionExports::relocateUnavailablePublication(
    const Session& session, const Path& internalDirectory, bool force)
{
    std::optional<Location> location = existingMarker(internalDirectory);
    if (!location) {
        return false;
    }
    Path folder(location->path);
    if (files::standardizedPath(folder).string().starts_with(
            files::standardizedPath(m_fallbackRoot).string() + "/")) {
        return false; // an export under the fallback root is never moved
    }
    bool exists = files::fileExists(folder);
    if (exists) {
        try {
            if (files::isSymbolicLink(folder)) {
                return false;
            }
        } catch (const CocoaError&) {
        }
        std::optional<std::string> current;
        try {
            current = identity(folder);
        } catch (const std::exception&) {
            // A folder without a readable identity is tested like any other.
        }
        if (current && *current != location->identity) {
            return false; // not ours: left alone
        }
    }
    if (!force && exists) {
        // The probe writes into the folder; only into one of ours.
        if (!isDirectlyInsideARoot(folder)) {
            return false;
        }
        try {
            probe(folder);
            return false;
        } catch (const std::exception&) {
        }
    }
    Path fresh = allocate(m_fallbackRoot, session.createdAt);
    adopt(fresh, internalDirectory);
    switchToFallbackRoot();
    return true;
}

Path SessionExports::directory(const Path& internalDirectory) const
{
    if (auto location = readableMarker(internalDirectory)) {
        return Path(location->path);
    }
    return internalDirectory;
}

std::string SessionExports::movieName(const Session&, const Path& internalDirectory) const
{
    return directory(internalDirectory) != internalDirectory ? exportedMovieName : sessionMovieName;
}

Session SessionExports::publicSession(const Session& session, const Path& internalDirectory) const
{
    auto location = readableMarker(internalDirectory);
    if (!location) {
        return session;
    }
    auto names = screenshotNames(session);
    Session result = session;
    for (std::size_t index = 0; index < result.captures.size(); ++index) {
        Capture& capture = result.captures[index];
        auto published = location->files.find(names[index]);
        if (published != location->files.end() && published->second == capture.filename) {
            capture.filename = names[index];
            continue;
        }
        // Published under another name (an earlier publication when the times differed):
        // the first screenshot entry, in name order, with this source.
        std::string name = names[index];
        for (const auto& [key, source] : location->files) {
            if (key.starts_with("Screenshots/") && source == capture.filename) {
                name = key;
                break;
            }
        }
        capture.filename = name;
    }
    return result;
}

std::vector<std::string> SessionExports::screenshotNames(const Session& session)
{
    std::vector<double> times;
    times.reserve(session.captures.size());
    for (const Capture& capture : session.captures) {
        times.push_back(capture.time);
    }
    return imageNames(times, "Screenshots");
}

std::vector<std::string> SessionExports::imageNames(
    const std::vector<double>& times, const std::string& folder)
{
    std::map<std::string, int> occurrences;
    std::vector<std::string> names;
    names.reserve(times.size());
    for (double time : times) {
        std::string stamp = Output::timestamp(time);
        for (char& character : stamp) {
            if (character == ':') {
                character = '_';
            }
        }
        int occurrence = ++occurrences[stamp];
        std::string suffix = occurrence == 1 ? "" : "-" + std::to_string(occurrence);
        names.push_back(folder + "/" + stamp + suffix + ".jpg");
    }
    return names;
}

std::string SessionExports::folderName(platform::Date date, const platform::TimeZone& timeZone)
{
    platform::DateFormatter formatter({ "yyyy-MM-dd h.mm a", "en_US_POSIX", timeZone, "AM", "PM" });
    return formatter.string(date);
}

std::string SessionExports::identity(const Path& folder)
{
    auto attributes = files::attributesOfItem(folder);
    if (attributes.type != files::ItemType::directory) {
        throw CocoaError(CocoaError::Code::fileReadNoPermission);
    }
    // A link anywhere on the way would let the path lead somewhere else later.
    if (files::resolvingSymlinksInPath(folder) != files::standardizedPath(folder)) {
        throw CocoaError(CocoaError::Code::fileReadNoPermission);
    }
    std::string text
        = std::to_string(attributes.systemNumber) + ":" + std::to_string(attributes.systemFileNumber);
    // Linux hands a removed folder's inode number to the next new item at once, so a folder the
    // user deleted and made again would pass as the old one; its birth time tells them apart.
    if (attributes.birthTime) {
        char nanoseconds[16];
        std::snprintf(nanoseconds, sizeof nanoseconds, "%09u",
            static_cast<unsigned>(attributes.birthTime->nanoseconds));
        text += ":" + std::to_string(attributes.birthTime->seconds) + "." + nanoseconds;
    }
    return text;
}

void SessionExports::write(const Location& location, const Path& internalDirectory)
{
    files::writeFile(
        markerPath(internalDirectory), platform::writeJson(toJSON(location)), files::WriteOption::atomic);
}

platform::Json toJSON(const SessionExports::Location& location)
{
    platform::Json json = platform::Json::object();
    json["path"] = location.path;
    json["identity"] = location.identity;
    json["files"] = platform::encodeJson(location.files);
    platform::encodeOptionalField(json, "formatVersion", location.formatVersion);
    return json;
}

namespace {

// Whether a published name stays inside the export folder however it is joined to it.
bool isContainedName(std::string_view name)
{
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos) {
        return false;
    }
    for (std::size_t start = 0;;) {
        std::size_t end = name.find('/', start);
        std::string_view component = name.substr(start, end == std::string_view::npos ? end : end - start);
        if (component.empty() || component == "." || component == "..") {
            return false;
        }
        if (end == std::string_view::npos) {
            return true;
        }
        start = end + 1;
    }
}

} // namespace

void fromJSON(const platform::Json& json, SessionExports::Location& location)
{
    location.path = platform::decodeField<std::string>(json, "path");
    location.identity = platform::decodeField<std::string>(json, "identity");
    location.files = platform::decodeField<std::map<std::string, std::string>>(json, "files");
    for (const auto& entry : location.files) {
        if (!isContainedName(entry.first)) {
            throw JsonError(
                JsonError::Kind::dataCorrupted, "files", "published name leaves the export folder");
        }
    }
    location.formatVersion = platform::decodeOptionalField<std::int64_t>(json, "formatVersion");
}

} // namespace orvek
