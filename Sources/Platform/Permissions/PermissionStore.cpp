/*
 * Keeps one record per permission kind, in a JSON file or in memory, and answers questions,
 * requests and change checks from it. A read goes from storedLocked() to viewLocked(), which lays
 * frozen kinds on top; a change goes through update(), which starts from the stored contents and
 * ends in writeLocked(). request() picks its answer under the lock and records it through decide()
 * once the lock is released. Change checks compare counters of postings, which the folder watch, a
 * memory write or postChange() raises. The methods ending in Locked expect m_mutex to be held
 * already.
 */
#include "Platform/Permissions/PermissionStore.h"

#include "Platform/Async/MainLoop.h"
#include "Platform/Files/ApplicationSupportRoot.h"
#include "Platform/Files/BoundedRead.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Log/SystemLog.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <utility>

namespace orvek::platform {

namespace {

const LogHandle& log()
{
    static const LogHandle handle("com.mivoscorp.orvek", "permissions");
    return handle;
}

// A scripted delay longer than a day is a damaged file, not a script.
constexpr double maximumDelaySeconds = 24 * 60 * 60;

std::string toString(PermissionRequestScript::Answer answer)
{
    switch (answer) {
    case PermissionRequestScript::Answer::grant:
        return "grant";
    case PermissionRequestScript::Answer::deny:
        return "deny";
    case PermissionRequestScript::Answer::never:
        return "never";
    }
    return "grant";
}

std::optional<PermissionRequestScript::Answer> answerFromString(std::string_view word)
{
    for (auto answer : { PermissionRequestScript::Answer::grant, PermissionRequestScript::Answer::deny,
             PermissionRequestScript::Answer::never }) {
        if (word == toString(answer))
            return answer;
    }
    return std::nullopt;
}

// One kind's record from its object over `record`; false when a value is damaged.
bool decodeRecord(const Json& object, StoredPermissionRecord& record)
{
    if (!object.is_object())
        return false;
    if (auto found = object.find("database"); found != object.end()) {
        // The range is tested before get<int>() narrows the number: 3000000000 is refused, not
        // wrapped.
        if (!found->is_number_integer() || *found < std::numeric_limits<int>::min()
            || *found > std::numeric_limits<int>::max())
            return false;
        record.database = found->get<int>();
    }
    if (auto found = object.find("status"); found != object.end()) {
        if (!found->is_string())
            return false;
        record.status = found->get<std::string>();
    }
    if (auto found = object.find("request"); found != object.end()) {
        auto answer = found->is_string() ? answerFromString(found->get_ref<const std::string&>()) : std::nullopt;
        if (!answer)
            return false;
        record.request.answer = *answer;
    }
    if (auto found = object.find("requestDelay"); found != object.end()) {
        if (!found->is_number())
            return false;
        double seconds = found->get<double>();
        // Written as a negation so that a NaN, for which both comparisons are false, is refused
        // too.
        if (!(seconds >= 0 && seconds <= maximumDelaySeconds))
            return false;
        // Seconds become whole milliseconds: 1.5 gives 1500, and 0.0004 rounds to 0, which
        // request() treats as no delay.
        record.request.delay = std::chrono::milliseconds(std::llround(seconds * 1000));
    }
    return true;
}

bool isUndecided(StoredPermission kind, const StoredPermissionRecord& record)
{
    // The microphone is judged by its status word alone; a database answer of 2 does not make it
    // undecided.
    if (kind == StoredPermission::microphone)
        return record.status == "not-determined";
    return record.database != 0 && record.database != 1;
}

bool answersGranted(StoredPermission kind, const StoredPermissionRecord& record)
{
    return kind == StoredPermission::microphone ? record.status == "granted" : record.isGranted();
}

} // namespace

std::string toString(StoredPermission kind)
{
    switch (kind) {
    case StoredPermission::microphone:
        return "microphone";
    case StoredPermission::screenRecording:
        return "screenRecording";
    case StoredPermission::accessibility:
        return "accessibility";
    case StoredPermission::listenEvent:
        return "listenEvent";
    case StoredPermission::documents:
        return "documents";
    }
    return "microphone";
}

PermissionStoreContents PermissionStoreContents::grantedDefaults()
{
    PermissionStoreContents contents;
    for (auto kind : allStoredPermissions)
        contents.records[kind] = StoredPermissionRecord {};
    return contents;
}

Json toJSON(const PermissionStoreContents& contents)
{
    Json json = Json::object();
    json["databaseAvailable"] = contents.databaseAvailable;
    for (const auto& [kind, record] : contents.records) {
        // The delay goes out as fractional seconds, the form decodeRecord() reads: 1500 ms is
        // written as 1.5.
        json[toString(kind)] = {
            { "database", record.database },
            { "status", record.status },
            { "request", toString(record.request.answer) },
            { "requestDelay", std::chrono::duration<double>(record.request.delay).count() },
        };
    }
    return json;
}

std::optional<PermissionStoreContents> decodePermissionStore(
    std::string_view text, const PermissionStoreContents& defaults)
{
    Json json;
    try {
        json = parseJson(text);
    } catch (const JsonError&) {
        return std::nullopt;
    }
    if (!json.is_object())
        return std::nullopt;
    // Works on a copy, so a damaged value met halfway leaves no partly read record behind.
    PermissionStoreContents contents = defaults;
    // record() uses at(), which throws for an absent kind; this fills in any kind the defaults
    // lack.
    for (auto kind : allStoredPermissions)
        contents.records.try_emplace(kind);
    if (auto found = json.find("databaseAvailable"); found != json.end()) {
        if (!found->is_boolean())
            return std::nullopt;
        contents.databaseAvailable = found->get<bool>();
    }
    for (auto& [kind, record] : contents.records) {
        if (auto found = json.find(toString(kind)); found != json.end() && !decodeRecord(*found, record))
            return std::nullopt;
    }
    return contents;
}

// m_memory copies m_defaults, not the moved-from parameter, and so relies on m_defaults being
// declared before it.
PermissionStore::PermissionStore(std::optional<std::filesystem::path> path, PermissionStoreContents defaults)
    : m_path(std::move(path))
    , m_defaults(std::move(defaults))
    , m_memory(m_defaults)
{
}

PermissionStore::~PermissionStore()
{
    if (m_watch >= 0)
        ::close(m_watch);
}

std::shared_ptr<PermissionStore> PermissionStore::file(std::filesystem::path path, PermissionStoreContents defaults)
{
    return std::shared_ptr<PermissionStore>(new PermissionStore(std::move(path), std::move(defaults)));
}

std::shared_ptr<PermissionStore> PermissionStore::memory(PermissionStoreContents contents)
{
    return std::shared_ptr<PermissionStore>(new PermissionStore(std::nullopt, std::move(contents)));
}

std::shared_ptr<PermissionStore> PermissionStore::process()
{
    // The path is worked out once, at the first call; the file behind it is still read on each
    // question.
    static const auto store
        = file(applicationSupportRoot(SystemUserDirectories::shared(), processEnvironment()) / "permissions.json");
    return store;
}

PermissionStoreContents PermissionStore::storedLocked() const
{
    if (!m_path)
        return m_memory;
    auto text = files::readBoundedFile(*m_path, maximumFileSize);
    if (!text)
        return m_defaults;
    if (auto contents = decodePermissionStore(*text, m_defaults))
        return *contents;
    log().write(LogLevel::error, "The permission store file is damaged; it reads as the defaults.");
    return m_defaults;
}

PermissionStoreContents PermissionStore::viewLocked() const
{
    auto contents = storedLocked();
    // Only the answers change here. update() does not start from this view, so frozen records are
    // not written back to the file.
    for (const auto& [kind, record] : m_stale)
        contents.record(kind) = record;
    return contents;
}

void PermissionStore::writeLocked(const PermissionStoreContents& contents)
{
    if (!m_path) {
        // A name registered twice rises by 2 in the loop below, which checkForChanges() still
        // reports as one change because it only tests for a difference.
        m_memory = contents;
        // As the file watch does for a file store: every change is a posting of every name.
        for (const auto& [token, registration] : m_registrations)
            ++m_postings[registration.name];
        return;
    }
    files::createDirectory(m_path->parent_path(), files::IntermediateDirectories::create);
    files::writeFile(*m_path, writeJson(toJSON(contents), JsonFormatting::prettyPrinted), files::WriteOption::atomic);
}

PermissionStoreContents PermissionStore::contents() const
{
    std::lock_guard lock(m_mutex);
    return viewLocked();
}

StoredPermissionRecord PermissionStore::record(StoredPermission kind) const
{
    return contents().record(kind);
}

void PermissionStore::update(const std::function<void(PermissionStoreContents&)>& change)
{
    // The lock is held while `change` runs, and the mutex is not recursive, so the callback must
    // not call back into this store.
    std::lock_guard lock(m_mutex);
    // A missing or damaged file reads as the defaults here, so the write leaves a complete file of
    // defaults plus this change.
    auto contents = storedLocked();
    change(contents);
    writeLocked(contents);
}

void PermissionStore::setRecord(StoredPermission kind, StoredPermissionRecord record)
{
    update([&](PermissionStoreContents& contents) { contents.record(kind) = record; });
}

void PermissionStore::setGranted(StoredPermission kind, bool granted)
{
    // The status word stays, so for the microphone this changes isGranted() but not how request()
    // answers.
    update([&](PermissionStoreContents& contents) { contents.record(kind).database = granted ? 0 : 1; });
}

void PermissionStore::setStale(StoredPermission kind, bool stale)
{
    std::lock_guard lock(m_mutex);
    if (!stale) {
        m_stale.erase(kind);
        return;
    }
    // Freezing a kind again keeps the first snapshot; to take a newer one, thaw it first.
    if (!m_stale.contains(kind))
        m_stale[kind] = storedLocked().record(kind);
}

void PermissionStore::decide(StoredPermission kind, bool granted)
{
    try {
        update([&](PermissionStoreContents& contents) {
            auto& record = contents.record(kind);
            record.database = granted ? 0 : 1;
            // request() reads the microphone's decision from the word, so without this it would
            // stay "not-determined" and take the script again.
            if (kind == StoredPermission::microphone)
                record.status = granted ? "granted" : "denied";
        });
    } catch (const std::exception&) {
        // The answer still reaches the caller; the next request asks again.
        log().write(LogLevel::error, "A permission decision could not be recorded.");
    }
}

void PermissionStore::request(StoredPermission kind, std::function<void(bool granted)> completion)
{
    std::optional<bool> answerNow;
    bool decideNow = false;
    {
        // The lock ends with this block: decide() locks the mutex again through update(), and a
        // completion may call back into the store.
        std::lock_guard lock(m_mutex);
        ++m_requestCounts[kind];
        // Uses the view, so a kind frozen while undecided takes the script on each request, even
        // after a decision was stored.
        auto record = viewLocked().record(kind);
        if (!isUndecided(kind, record)) {
            answerNow = answersGranted(kind, record);
        } else if (record.request.answer == PermissionRequestScript::Answer::never) {
            if (completion)
                m_unanswered.push_back(std::move(completion));
            return;
        } else {
            bool granted = record.request.answer == PermissionRequestScript::Answer::grant;
            if (record.request.delay.count() == 0) {
                answerNow = granted;
                decideNow = true;
            } else {
                // The action holds the store weakly, so a waiting timer does not keep it alive.
                // The decision is recorded before the completion runs, so a completion that reads
                // the store can find it.
                auto action = [weak = weak_from_this(), kind, granted, completion = std::move(completion)] {
                    if (auto self = weak.lock())
                        self->decide(kind, granted);
                    if (completion)
                        completion(granted);
                };
                m_pendingAnswers.push_back(MainLoop::shared().scheduleOnce(record.request.delay, std::move(action)));
                return;
            }
        }
    }
    if (decideNow)
        decide(kind, *answerNow);
    if (completion)
        completion(*answerNow);
}

std::size_t PermissionStore::requestCount(StoredPermission kind) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_requestCounts.find(kind);
    return found == m_requestCounts.end() ? 0 : found->second;
}

std::optional<PermissionStore::Token> PermissionStore::registerForChanges(const std::string& name)
{
    std::lock_guard lock(m_mutex);
    if (m_registrationFails)
        return std::nullopt;
    // Made at the first registration and shared by all tokens. m_watch is set only once the folder
    // is watched, so a failed attempt is tried anew by the next registration.
    if (m_path && m_watch < 0) {
        int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watch < 0)
            return std::nullopt;
        // The folder, not the file: an atomic write renames a new file onto the name, which a
        // watch on the old file would never see.
        auto folder = m_path->parent_path();
        if (::inotify_add_watch(watch, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CREATE)
            < 0) {
            ::close(watch);
            return std::nullopt;
        }
        m_watch = watch;
    }
    Token token = m_nextToken++;
    m_registrations[token] = Registration { name, std::nullopt };
    return token;
}

void PermissionStore::drainWatchLocked()
{
    if (m_watch < 0)
        return;
    bool changed = false;
    const auto fileName = m_path->filename().string();
    alignas(inotify_event) char buffer[4096];
    while (true) {
        // The descriptor does not block, so the loop empties the queue and ends instead of waiting
        // for the next event.
        ssize_t length = ::read(m_watch, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0)
            break; // EAGAIN: nothing more queued
        // Events vary in length: a header and then `len` bytes of padded name. For
        // "permissions.json" that is 16 + 32 = 48 bytes, so the next event starts 48 further on.
        for (ssize_t offset = 0; offset + ssize_t(sizeof(inotify_event)) <= length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            if (event->len > 0 && fileName == event->name)
                changed = true;
            // An overflowed queue lost events: count it as a change.
            if (event->mask & IN_Q_OVERFLOW)
                changed = true;
            offset += ssize_t(sizeof(inotify_event)) + event->len;
        }
    }
    if (!changed)
        return;
    // The set raises each name once per drain, however many tokens share it.
    std::set<std::string> names;
    for (const auto& [token, registration] : m_registrations)
        names.insert(registration.name);
    for (const auto& name : names)
        ++m_postings[name];
}

std::optional<bool> PermissionStore::checkForChanges(Token token)
{
    std::lock_guard lock(m_mutex);
    auto found = m_registrations.find(token);
    if (m_checkFails || found == m_registrations.end())
        return std::nullopt;
    // Must come before the counter is read, or a file change waiting in the queue would show only
    // at the next check.
    drainWatchLocked();
    auto& registration = found->second;
    std::uint64_t postings = m_postings[registration.name];
    // A fresh token has no `seen` and reports true, storing say 0. One post makes the counter 1,
    // so the next check gives true and the one after it false.
    bool changed = !registration.seen || *registration.seen != postings;
    registration.seen = postings;
    return changed;
}

void PermissionStore::postChange(const std::string& name)
{
    std::lock_guard lock(m_mutex);
    // Counts even before anyone registers the name; a later token reports true on its first check
    // either way.
    ++m_postings[name];
}

void PermissionStore::setRegistrationFails(bool fails)
{
    std::lock_guard lock(m_mutex);
    m_registrationFails = fails;
}

void PermissionStore::setCheckFails(bool fails)
{
    std::lock_guard lock(m_mutex);
    m_checkFails = fails;
}

} // namespace orvek::platform
