#include "DictationCore/AudioOutput/SystemOutputRecoveryJournalStore.h"

#include "DictationCore/AudioOutput/SystemOutputRecoveryJournalError.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Json/JsonCoding.h"
#include "Platform/UUID/UUID.h"
#include "SupportCore/OrvekApplicationSupport.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <fcntl.h>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace orvek {

namespace fs = std::filesystem;
using platform::Json;

namespace {

constexpr std::int64_t currentVersion = 2;

// One journal entry as it is coded: the saved values present depend on the method.
struct Entry {
    enum class Method { volume, mute, volumeAndMute };

    std::string deviceUID;
    std::uint32_t lastKnownDeviceID = 0;
    Method method = Method::volume;
    std::optional<bool> savedMuted;
    std::optional<double> savedVolume;
};

struct Envelope {
    std::int64_t version = 0;
    std::vector<Entry> entries;
};

const char* methodWord(Entry::Method method)
{
    switch (method) {
    case Entry::Method::volume:
        return "volume";
    case Entry::Method::mute:
        return "mute";
    case Entry::Method::volumeAndMute:
        return "volume_and_mute";
    }
    return "volume";
}

void fromJSON(const Json& json, Entry& entry)
{
    entry.deviceUID = platform::decodeField<std::string>(json, "deviceUID");
    entry.lastKnownDeviceID = platform::decodeField<std::uint32_t>(json, "lastKnownDeviceID");
    auto method = platform::decodeField<std::string>(json, "method");
    if (method == "volume")
        entry.method = Entry::Method::volume;
    else if (method == "mute")
        entry.method = Entry::Method::mute;
    else if (method == "volume_and_mute")
        entry.method = Entry::Method::volumeAndMute;
    else
        throw platform::JsonError(
            platform::JsonError::Kind::dataCorrupted, "method", "unknown method " + method);
    entry.savedMuted = platform::decodeOptionalField<bool>(json, "savedMuted");
    entry.savedVolume = platform::decodeOptionalField<double>(json, "savedVolume");
}

Json toJSON(const Entry& entry)
{
    Json json = Json::object();
    json["deviceUID"] = entry.deviceUID;
    json["lastKnownDeviceID"] = entry.lastKnownDeviceID;
    json["method"] = methodWord(entry.method);
    platform::encodeOptionalField(json, "savedMuted", entry.savedMuted);
    platform::encodeOptionalField(json, "savedVolume", entry.savedVolume);
    return json;
}

void fromJSON(const Json& json, Envelope& envelope)
{
    envelope.entries = platform::decodeField<std::vector<Entry>>(json, "entries");
    envelope.version = platform::decodeField<std::int64_t>(json, "version");
}

Json toJSON(const Envelope& envelope)
{
    return Json { { "entries", platform::encodeJson(envelope.entries) }, { "version", envelope.version } };
}

bool isValidVolume(const std::optional<double>& volume)
{
    return volume && std::isfinite(*volume) && *volume >= 0 && *volume <= 1;
}

SystemOutputMuteRecovery recoveryOf(const Entry& entry, std::int64_t version)
{
    switch (entry.method) {
    case Entry::Method::volume:
        if (isValidVolume(entry.savedVolume) && !entry.savedMuted)
            return SystemOutputMuteRecovery::volume(static_cast<float>(*entry.savedVolume));
        throw SystemOutputRecoveryJournalError::invalidEntry(
            "invalid volume recovery for UID " + entry.deviceUID);
    case Entry::Method::mute:
        if (entry.savedMuted && !entry.savedVolume)
            return SystemOutputMuteRecovery::mute(*entry.savedMuted);
        throw SystemOutputRecoveryJournalError::invalidEntry(
            "invalid mute recovery for UID " + entry.deviceUID);
    case Entry::Method::volumeAndMute:
        // Both values in one entry came with version 2.
        if (version >= 2 && isValidVolume(entry.savedVolume) && entry.savedMuted)
            return SystemOutputMuteRecovery::volumeAndMute(
                static_cast<float>(*entry.savedVolume), *entry.savedMuted);
        throw SystemOutputRecoveryJournalError::invalidEntry(
            "invalid volume+mute recovery for UID " + entry.deviceUID);
    }
    throw SystemOutputRecoveryJournalError::invalidEntry("invalid recovery for UID " + entry.deviceUID);
}

Entry entryOf(const SystemOutputMuteRecoveryState& state)
{
    Entry entry;
    entry.deviceUID = state.deviceUID;
    entry.lastKnownDeviceID = state.lastKnownDeviceID;
    // The file keeps the 64-bit value of the 32-bit volume, so reading it back gives the same float.
    std::visit(
        [&](const auto& recovery) {
            using Recovery = std::decay_t<decltype(recovery)>;
            if constexpr (std::is_same_v<Recovery, SystemOutputMuteRecovery::Volume>) {
                entry.method = Entry::Method::volume;
                entry.savedVolume = static_cast<double>(recovery.volume);
            } else if constexpr (std::is_same_v<Recovery, SystemOutputMuteRecovery::Mute>) {
                entry.method = Entry::Method::mute;
                entry.savedMuted = recovery.muted;
            } else {
                entry.method = Entry::Method::volumeAndMute;
                entry.savedVolume = static_cast<double>(recovery.volume);
                entry.savedMuted = recovery.muted;
            }
        },
        state.recovery.value);
    return entry;
}

// Throws the posix error of `operation` with `code` (errno read right after the failing call, before
// any clean-up can change it), first closing `descriptor` unless it is -1 and removing `temporary`
// unless it is empty.
[[noreturn]] void cleanUpAndThrow(
    const char* operation, int code, int descriptor = -1, const fs::path& temporary = {})
{
    if (descriptor >= 0)
        ::close(descriptor);
    if (!temporary.empty())
        ::unlink(temporary.c_str());
    throw SystemOutputRecoveryJournalError::posix(operation, code);
}

// Flushes a file or folder to the storage device. On Linux fsync is the full flush: it returns once
// the device reports the data written.
bool fullFlush(int descriptor)
{
    return ::fsync(descriptor) == 0;
}

// The name of a temporary file of the journal `journalName`, written by the process `pid`.
std::string temporaryName(const std::string& journalName, pid_t pid, const std::string& uuid)
{
    return "." + journalName + "." + std::to_string(pid) + "." + uuid + ".tmp";
}

// The process identifier in `name` when it is a temporary file name of `journalName`.
std::optional<pid_t> writerOfTemporary(std::string_view name, const std::string& journalName)
{
    const std::string prefix = "." + journalName + ".";
    constexpr std::string_view suffix = ".tmp";
    constexpr std::size_t uuidLength = 36;
    if (!name.starts_with(prefix) || !name.ends_with(suffix))
        return std::nullopt;
    auto middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    // "<pid>.<UUID>": the UUID has a fixed length, so the pid is what comes before it.
    if (middle.size() < uuidLength + 2 || middle[middle.size() - uuidLength - 1] != '.')
        return std::nullopt;
    auto digits = middle.substr(0, middle.size() - uuidLength - 1);
    if (!platform::UUID::fromString(middle.substr(digits.size() + 1)))
        return std::nullopt;
    pid_t pid = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0)
        return std::nullopt;
    return pid;
}

// Replaces `url` with `bytes` so that a crash at any moment leaves either the old or the new file:
// an exclusive temporary file in the same folder, flushed, renamed onto the journal, then the folder
// flushed so that the rename itself is durable.
void writeDurably(const fs::path& url, const std::string& bytes)
{
    auto folder = url.parent_path();
    auto temporary
        = folder / temporaryName(url.filename().string(), ::getpid(), platform::UUID::generate().uuidString());

    int file = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file < 0)
        cleanUpAndThrow("creating recovery journal temporary file", errno);

    const char* next = bytes.data();
    std::size_t remaining = bytes.size();
    while (remaining > 0) {
        ssize_t written = ::write(file, next, remaining);
        if (written < 0 && errno == EINTR)
            continue;
        // A write that makes no progress would loop for ever; it counts as an I/O error.
        if (written <= 0)
            cleanUpAndThrow(
                "writing recovery journal temporary file", written == 0 ? EIO : errno, file, temporary);
        next += written;
        remaining -= static_cast<std::size_t>(written);
    }
    if (!fullFlush(file))
        cleanUpAndThrow("syncing recovery journal temporary file", errno, file, temporary);
    if (::close(file) != 0)
        cleanUpAndThrow("closing recovery journal temporary file", errno, -1, temporary);
    if (::rename(temporary.c_str(), url.c_str()) != 0)
        cleanUpAndThrow("committing recovery journal", errno, -1, temporary);

    // From here on the new journal is in place whatever fails.
    auto folderPath = folder.empty() ? fs::path(".") : folder;
    int directory = ::open(folderPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (directory < 0)
        cleanUpAndThrow("opening recovery journal directory for sync", errno);
    if (!fullFlush(directory))
        cleanUpAndThrow("syncing recovery journal directory", errno, directory);
    if (::close(directory) != 0)
        cleanUpAndThrow("closing recovery journal directory", errno);
}

} // namespace

const fs::path& SystemOutputRecoveryJournalStore::defaultURL()
{
    static const fs::path url = OrvekApplicationSupport::rootURL(
                                    platform::SystemUserDirectories::shared(), platform::processEnvironment())
        / "App Runtime" / "State" / "action_skill_output_recovery.json";
    return url;
}

SystemOutputMuteRecoveryLedger SystemOutputRecoveryJournalStore::load() const
{
    SystemOutputMuteRecoveryLedger ledger;
    if (!platform::files::fileExists(url))
        return ledger;
    auto envelope = platform::decodeJson<Envelope>(platform::parseJson(platform::files::readFile(url)));
    if (envelope.version != 1 && envelope.version != 2)
        throw SystemOutputRecoveryJournalError::unsupportedVersion(envelope.version);

    std::set<std::string> seen;
    for (const auto& entry : envelope.entries) {
        if (entry.deviceUID.empty())
            throw SystemOutputRecoveryJournalError::invalidEntry("empty device UID");
        if (!seen.insert(entry.deviceUID).second)
            throw SystemOutputRecoveryJournalError::invalidEntry("duplicate device UID " + entry.deviceUID);
        auto recovery = recoveryOf(entry, envelope.version);
        ledger.statesByUID.emplace(entry.deviceUID,
            SystemOutputMuteRecoveryState { entry.deviceUID, entry.lastKnownDeviceID, recovery, {} });
    }
    return ledger;
}

void SystemOutputRecoveryJournalStore::persist(const SystemOutputMuteRecoveryLedger& ledger) const
{
    Envelope envelope { currentVersion, {} };
    // states() is sorted by UID, which is the order of the entries in the file.
    for (const auto& state : ledger.states())
        envelope.entries.push_back(entryOf(state));
    auto bytes = platform::writeJson(toJSON(envelope));

    if (auto folder = url.parent_path(); !folder.empty())
        platform::files::createDirectory(folder, platform::files::IntermediateDirectories::create);
    writeDurably(url, bytes);
}

void SystemOutputRecoveryJournalStore::removeLeftoverTemporaries() const noexcept
{
    namespace files = platform::files;
    const auto journalName = url.filename().string();
    const auto folder = url.parent_path().empty() ? fs::path(".") : url.parent_path();
    try {
        for (const auto& item : files::contentsOfDirectory(folder)) {
            auto writer = writerOfTemporary(item.filename().string(), journalName);
            if (!writer || *writer == ::getpid())
                continue;
            try {
                // The item itself, never what a link names; anything but a plain file stays.
                if (files::attributesOfItem(item).type == files::ItemType::regular)
                    files::removeItem(item);
            } catch (const std::exception&) {
                // Gone meanwhile, or not removable: the next lease tries again.
            }
        }
    } catch (const std::exception&) {
        // No folder yet, or not readable: nothing to clean.
    }
}

} // namespace orvek
