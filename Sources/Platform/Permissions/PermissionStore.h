#pragma once

// The permissions of the user's processes: one store, kept in one file that every process of the
// user reads ("<application-support root>/permissions.json"), and the single source of truth of
// every permission view in the platform layer (MicrophoneAuthorization, AccessibilityTrust, the
// key monitors' listen-event access, the native permission bridge).
//
// Nothing on X11 gates the microphone, screen recording, accessibility or input listening, so a
// missing file answers "granted" for every kind (grantedDefaults()). The file scripts other states
// for tests and black-box checks, and then wins. Per kind it holds what a permission system
// answers: the permission database's preflight answer (0 granted, 1 denied, any other number
// undecided), the public authorisation status word (read for the microphone), and how the next
// request of an undecided kind is answered (grant, deny or never, after a delay). Whether the
// permission database is available at all is one switch for the whole store.
//
// Files: read on every question (so a grant another process writes is seen at once), at most
// maximumFileSize bytes; a missing, oversized or damaged file reads as the defaults. Changes are
// written atomically (temporary file, rename), so a reader sees the old or the new contents; two
// processes changing the store at the same moment may lose one change (only tests and requests
// change it). A memory store (memory()) keeps the same contents without a file, for tests of a
// single process.
//
// Stale views (tests): setStale() freezes this store object's answers for one kind as they are at
// that moment, while the file moves on; a fresh process (another store object on the same file)
// sees the newer state, as a running process sometimes does not see a grant until it restarts.
//
// Change signals: register-and-check tokens per name. A fresh token's first check reports a
// change; later checks report whether the name was posted since the previous check of that token.
// postChange() posts one name. A file store also watches its folder (inotify) and posts every
// registered name when the file changes, whoever wrote it; the watch is drained at each check, so
// no thread is needed. Registration fails when the watch cannot be made (the folder is missing)
// or when a test says so; a check fails only when a test says so or for an unknown token.
//
// Requests: request() answers a decided kind at once with whether it is granted (no change); an
// undecided kind (microphone: status "not-determined"; others: a database answer other than 0 or
// 1) gets the scripted answer, which is recorded as the decision (database 0 or 1, and for the
// microphone the status word) when it is given: inline when the script has no delay, on the main
// loop after the delay otherwise (a timer on the main loop's clock, virtual in tests), never for
// "never" (the completion is kept, unanswered, for the store's lifetime). Every request counts.
//
// Executors: any thread (one mutex); completions and scripted answers run outside the lock.

#include "Platform/Async/Timer.h"
#include "Platform/Json/Json.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::platform {

enum class StoredPermission { microphone, screenRecording, accessibility, listenEvent, documents };

inline constexpr std::array<StoredPermission, 5> allStoredPermissions {
    StoredPermission::microphone,
    StoredPermission::screenRecording,
    StoredPermission::accessibility,
    StoredPermission::listenEvent,
    StoredPermission::documents,
};

// "microphone", "screenRecording", "accessibility", "listenEvent", "documents": the file's keys.
[[nodiscard]] std::string toString(StoredPermission kind);

// How the next request of an undecided kind is answered.
struct PermissionRequestScript {
    enum class Answer { grant, deny, never };

    Answer answer = Answer::grant;
    std::chrono::milliseconds delay { 0 };

    bool operator==(const PermissionRequestScript&) const = default;
};

struct StoredPermissionRecord {
    // The permission database's preflight answer: 0 granted, 1 denied, any other number undecided.
    int database = 0;
    // The public authorisation status: "granted", "denied", "restricted", "not-determined"; any
    // other word is read as unknown.
    std::string status = "granted";
    PermissionRequestScript request;

    [[nodiscard]] bool isGranted() const { return database == 0; }

    bool operator==(const StoredPermissionRecord&) const = default;
};

struct PermissionStoreContents {
    // False: the permission database is missing altogether ("database missing").
    bool databaseAvailable = true;
    // One record per kind, every kind present.
    std::map<StoredPermission, StoredPermissionRecord> records;

    // Every kind granted, the database available.
    [[nodiscard]] static PermissionStoreContents grantedDefaults();

    [[nodiscard]] const StoredPermissionRecord& record(StoredPermission kind) const { return records.at(kind); }
    StoredPermissionRecord& record(StoredPermission kind) { return records.at(kind); }

    bool operator==(const PermissionStoreContents&) const = default;
};

// The file's form: {"databaseAvailable": bool, "<kind>": {"database": int, "status": word,
// "request": "grant"|"deny"|"never", "requestDelay": seconds}, ...}. Absent keys keep the value
// of `defaults`; unknown keys are ignored.
[[nodiscard]] Json toJSON(const PermissionStoreContents& contents);
// The contents of a file's text over `defaults`; nothing when the text is damaged (not JSON, not
// an object, a value of the wrong type, a word outside the lists, a negative or huge delay).
[[nodiscard]] std::optional<PermissionStoreContents> decodePermissionStore(
    std::string_view text, const PermissionStoreContents& defaults);

class PermissionStore : public std::enable_shared_from_this<PermissionStore> {
public:
    static constexpr std::size_t maximumFileSize = 64 * 1024;
    using Token = int;

    // A store kept in the file at `path` (the folder is created on the first change).
    [[nodiscard]] static std::shared_ptr<PermissionStore> file(
        std::filesystem::path path, PermissionStoreContents defaults = PermissionStoreContents::grantedDefaults());
    // A store kept in memory only.
    [[nodiscard]] static std::shared_ptr<PermissionStore> memory(
        PermissionStoreContents contents = PermissionStoreContents::grantedDefaults());
    // The store of this process: the file "permissions.json" in the application-support root of
    // the process environment, made on first use.
    [[nodiscard]] static std::shared_ptr<PermissionStore> process();

    ~PermissionStore();
    PermissionStore(const PermissionStore&) = delete;
    PermissionStore& operator=(const PermissionStore&) = delete;

    // The file's path; nothing for a memory store.
    [[nodiscard]] const std::optional<std::filesystem::path>& path() const { return m_path; }

    // What this process sees: the stored contents with the stale kinds as they were frozen.
    [[nodiscard]] PermissionStoreContents contents() const;
    [[nodiscard]] StoredPermissionRecord record(StoredPermission kind) const;
    [[nodiscard]] bool isGranted(StoredPermission kind) const { return record(kind).isGranted(); }

    // Changes the stored contents (read, change, write). Throws CocoaError when the file cannot be
    // written. A stale kind keeps its frozen answers in this process.
    void update(const std::function<void(PermissionStoreContents&)>& change);
    void setRecord(StoredPermission kind, StoredPermissionRecord record);
    // Sets the database answer of a kind to 0 (granted) or 1 (denied), keeping the rest.
    void setGranted(StoredPermission kind, bool granted);

    // Freezes (or thaws) this object's view of a kind.
    void setStale(StoredPermission kind, bool stale);

    // Asks for the kind (see the header comment). `completion` may be empty.
    void request(StoredPermission kind, std::function<void(bool granted)> completion);
    [[nodiscard]] std::size_t requestCount(StoredPermission kind) const;

    // Change signals.
    [[nodiscard]] std::optional<Token> registerForChanges(const std::string& name);
    // Whether the name was posted since the token's previous check; nothing when the check fails.
    [[nodiscard]] std::optional<bool> checkForChanges(Token token);
    void postChange(const std::string& name);
    // Faults for tests.
    void setRegistrationFails(bool fails);
    void setCheckFails(bool fails);

private:
    PermissionStore(std::optional<std::filesystem::path> path, PermissionStoreContents defaults);

    [[nodiscard]] PermissionStoreContents storedLocked() const;
    void writeLocked(const PermissionStoreContents& contents);
    [[nodiscard]] PermissionStoreContents viewLocked() const;
    // Posts every registered name when the watched file changed since the last drain.
    void drainWatchLocked();
    void decide(StoredPermission kind, bool granted);

    struct Registration {
        std::string name;
        std::optional<std::uint64_t> seen; // nothing: fresh
    };

    const std::optional<std::filesystem::path> m_path;
    const PermissionStoreContents m_defaults;
    mutable std::mutex m_mutex;
    PermissionStoreContents m_memory; // the contents of a memory store
    std::map<StoredPermission, StoredPermissionRecord> m_stale;
    std::map<StoredPermission, std::size_t> m_requestCounts;
    std::vector<Timer> m_pendingAnswers;
    std::vector<std::function<void(bool)>> m_unanswered;
    std::map<std::string, std::uint64_t> m_postings;
    std::map<Token, Registration> m_registrations;
    Token m_nextToken = 1;
    bool m_registrationFails = false;
    bool m_checkFails = false;
    int m_watch = -1; // inotify descriptor of a file store's folder
};

} // namespace orvek::platform
