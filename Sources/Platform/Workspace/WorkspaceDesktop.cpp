/*
 * Answers questions about running applications from an X11 window source and carries out requests
 * to open things by starting other programs or by a D-Bus call. URLs and folders are checked
 * first, then passed to xdg-open through a replaceable spawner. Showing a file tries the file
 * manager over the session bus and falls back to opening the parent folder. An application bundle
 * is launched directly, past the spawner, with its own list of children. Both child lists have
 * their own mutex, as calls may come from any thread.
 */
#include "Platform/Workspace/WorkspaceDesktop.h"

#include "Platform/Bundle/Bundle.h"
#include "Platform/Files/FileURL.h"
#include "Platform/Log/SystemLog.h"
#include "Platform/Process/SpawnedProcess.h"
#include "Platform/X11/ActiveWindowX11.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <system_error>
#include <unistd.h>

#include <gio/gio.h>

namespace orvek::platform {

namespace {

const LogHandle& workspaceLog()
{
    static const LogHandle handle("com.mivoscorp.orvek", "workspace");
    return handle;
}

// How long reveal() waits for the file manager's answer.
constexpr int fileManagerCallMilliseconds = 3000;

// The program `name` in PATH; a name with a slash is taken as it is.
std::optional<std::filesystem::path> findProgram(const std::string& name)
{
    // Such a name skips the search and its checks, so a wrong path shows up only when the start
    // fails.
    if (name.find('/') != std::string::npos) {
        return std::filesystem::path(name);
    }
    const char* path = std::getenv("PATH");
    // The fallback applies only when PATH is unset. A PATH that is set but empty gives one empty
    // entry, which is skipped, so nothing is found.
    std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // The bound is inclusive so that the entry after a trailing colon is visited too. For
    // "/usr/bin:" (size 9) the first pass ends at 8, the second starts at 9 with an empty entry,
    // and start becomes 10, which ends the loop.
    while (start <= folders.size()) {
        auto end = folders.find(':', start);
        if (end == std::string::npos) {
            end = folders.size();
        }
        std::filesystem::path candidate = std::filesystem::path(folders.substr(start, end - start)) / name;
        std::error_code error;
        // Empty and relative PATH entries give a relative candidate and are passed over, so the
        // result does not depend on the current folder. The error code keeps an unreadable entry
        // from throwing; it just does not match.
        if (candidate.is_absolute() && std::filesystem::is_regular_file(candidate, error)
            && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

// Starts real processes with SpawnedProcess, their standard input on /dev/null. The children are
// not waited for; each one that has ended is reaped at the next start.
class SpawnedProcessSpawner final : public WorkspaceDesktop::Spawner {
public:
    // The first argument is the program and must be present, since at(0) throws on an empty list.
    // True means that the process was started, not that it did its work.
    bool spawn(const std::vector<std::string>& arguments) override
    {
        auto program = findProgram(arguments.at(0));
        if (!program) {
            workspaceLog().write(LogLevel::error, "A helper program is not installed.");
            return false;
        }
        int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (input < 0) {
            return false;
        }
        auto process = SpawnedProcess::spawn(*program, { arguments.begin() + 1, arguments.end() }, input);
        ::close(input);
        if (!process) {
            workspaceLog().write(LogLevel::error, "A helper program could not be started.");
            return false;
        }
        // The lock covers only the list; the lookup and the start run outside it, so concurrent
        // callers do not wait for each other's start.
        std::lock_guard lock(m_mutex);
        std::erase_if(m_children, [](const auto& child) { return !child->isRunning(); });
        m_children.push_back(std::move(process));
        return true;
    }

private:
    std::mutex m_mutex;
    std::vector<std::unique_ptr<SpawnedProcess>> m_children;
};

// The scheme of `url` in lower case (RFC 3986: a letter, then letters, digits, '+', '-', '.').
std::optional<std::string> schemeOf(const std::string& url)
{
    auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0) {
        return std::nullopt;
    }
    std::string scheme;
    for (std::size_t index = 0; index < colon; ++index) {
        char c = url[index];
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!letter && !(index > 0 && other)) {
            return std::nullopt;
        }
        scheme += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return scheme;
}

// An error while looking, such as a parent folder that may not be searched, counts as not
// existing.
bool isExistingAbsolutePath(const std::filesystem::path& path)
{
    std::error_code error;
    return path.is_absolute() && std::filesystem::exists(path, error);
}

} // namespace

// A null spawner selects real processes, no bus address selects the shared session bus, and null
// windows leave the session without known applications.
WorkspaceDesktop::WorkspaceDesktop(
    std::shared_ptr<Spawner> spawner, std::optional<std::string> sessionBusAddress, std::shared_ptr<ActiveWindowX11> windows)
    : m_spawner(spawner ? std::move(spawner) : std::make_shared<SpawnedProcessSpawner>())
    , m_sessionBusAddress(std::move(sessionBusAddress))
    , m_windows(std::move(windows))
{
}

WorkspaceDesktop::~WorkspaceDesktop() = default;

std::int32_t WorkspaceDesktop::currentProcessIdentifier() const
{
    return static_cast<std::int32_t>(::getpid());
}

std::optional<RunningApplication> WorkspaceDesktop::frontmostApplication() const
{
    if (!m_windows)
        return std::nullopt;
    auto active = m_windows->activeWindow();
    return active ? active->application : std::nullopt;
}

// Searches a fresh list on each call, and the first entry with the identifier wins.
std::optional<RunningApplication> WorkspaceDesktop::runningApplication(std::int32_t processIdentifier) const
{
    for (auto& application : runningApplications()) {
        if (application.processIdentifier == processIdentifier)
            return application;
    }
    return std::nullopt;
}

std::vector<RunningApplication> WorkspaceDesktop::runningApplications() const
{
    return m_windows ? m_windows->applications() : std::vector<RunningApplication> {};
}

bool WorkspaceDesktop::activate(std::int32_t)
{
    return false;
}

// Accepts only https, mailto and file URLs, the scheme in either case. The cast to unsigned char
// matters where char is signed: a byte such as 0xC3 would otherwise be negative and be refused as
// a control character.
bool WorkspaceDesktop::isOpenable(const std::string& url)
{
    // A URL has no spaces or control characters; xdg-open hands it on to other programs.
    if (url.empty() || std::any_of(url.begin(), url.end(), [](char c) { return (unsigned char)c <= 0x20 || c == 0x7F; })) {
        return false;
    }
    auto scheme = schemeOf(url);
    if (scheme == "https") {
        // A host must follow the two slashes.
        return url.size() > 8 && url.compare(5, 3, "://") == 0 && std::string("/?#").find(url[8]) == std::string::npos;
    }
    // "mailto:" alone is 7 characters, so at least one must follow it.
    if (scheme == "mailto") {
        return url.size() > 7;
    }
    if (scheme == "file") {
        auto path = localPathOfFileURL(url);
        return path && isExistingAbsolutePath(*path);
    }
    return false;
}

bool WorkspaceDesktop::openURL(const std::string& url)
{
    if (!isOpenable(url)) {
        workspaceLog().write(LogLevel::error, "A URL that is not https, mailto or an existing file was not opened.");
        return false;
    }
    // An accepted URL starts with a letter, so xdg-open cannot take it for an option.
    return m_spawner->spawn({ "xdg-open", url });
}

bool WorkspaceDesktop::openFolder(const std::filesystem::path& folder)
{
    std::error_code error;
    if (!folder.is_absolute() || !std::filesystem::is_directory(folder, error)) {
        workspaceLog().write(LogLevel::error, "A folder to open does not exist.");
        return false;
    }
    return m_spawner->spawn({ "xdg-open", folder.string() });
}

bool WorkspaceDesktop::reveal(const std::filesystem::path& path)
{
    if (!isExistingAbsolutePath(path)) {
        workspaceLog().write(LogLevel::error, "A file to show does not exist.");
        return false;
    }
    if (showInFileManager(path)) {
        return true;
    }
    workspaceLog().write(LogLevel::notice, "No file manager could show the file; its folder is opened.");
    return openFolder(path.parent_path());
}

bool WorkspaceDesktop::openApplication(const std::filesystem::path& application)
{
    std::error_code error;
    auto bundlePath = std::filesystem::absolute(application, error);
    if (error)
        return false;
    std::optional<std::string> executable;
    // A bundle that cannot be opened is reported by an exception, which becomes a plain false
    // here.
    try {
        executable = Bundle::open(bundlePath).string("CFBundleExecutable");
    } catch (const BundleError&) {
        workspaceLog().write(LogLevel::error, "An application to open is missing or its Info.plist is damaged.");
        return false;
    }
    // A plain file name only: the Info.plist names a file inside Contents/MacOS, nothing elsewhere.
    if (!executable || executable->empty() || *executable == "." || *executable == ".."
        || executable->find('/') != std::string::npos) {
        workspaceLog().write(LogLevel::error, "An application to open names no executable.");
        return false;
    }
    int nullInput = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (nullInput < 0)
        return false;
    // Declared outside the try block so that a failed launch also reaches the close of the input
    // descriptor before the null check returns.
    std::unique_ptr<SpawnedProcess> process;
    try {
        process = SpawnedProcess::launch(bundlePath / "Contents" / "MacOS" / *executable, {},
            SpawnOptions { .standardInput = nullInput,
                .standardOutput = SpawnOptions::Stream::nullDevice,
                .standardError = SpawnOptions::Stream::nullDevice,
                .newSession = true });
    } catch (const ProcessLaunchError&) {
        workspaceLog().write(LogLevel::error, "An application could not be started.");
    }
    ::close(nullInput);
    if (!process)
        return false;
    // Keeps the handle while the application runs; handles of ended ones are dropped at the next
    // launch.
    std::lock_guard lock(m_applicationsMutex);
    std::erase_if(m_applications, [](const auto& child) { return !child->isRunning(); });
    m_applications.push_back(std::move(process));
    return true;
}

// Blocks the calling thread until the file manager answers or the time limit passes. An error
// reply or a timeout gives false, which makes reveal() open the folder instead.
bool WorkspaceDesktop::showInFileManager(const std::filesystem::path& path)
{
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (!uri) {
        g_clear_error(&error);
        return false;
    }
    GDBusConnection* connection = nullptr;
    if (m_sessionBusAddress) {
        // A bus reached by address needs both flags: one makes this side the authenticating
        // client, the other performs the bus's Hello exchange that a message bus expects before
        // other calls.
        connection = g_dbus_connection_new_for_address_sync(m_sessionBusAddress->c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
    } else {
        connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    }
    if (!connection) {
        workspaceLog().write(LogLevel::notice, "The session bus cannot be reached.");
        g_clear_error(&error);
        g_free(uri);
        return false;
    }
    // The "^as" format reads the array up to its null entry and copies the strings, so the URI can
    // be freed after the call.
    const gchar* uris[] = { uri, nullptr };
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
        fileManagerCallMilliseconds, nullptr, &error);
    g_free(uri);
    if (m_sessionBusAddress) {
        // A connection of our own: closed here (the shared session bus stays open).
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
    }
    g_object_unref(connection);
    if (!reply) {
        g_clear_error(&error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

std::shared_ptr<Workspace> sharedWorkspace()
{
    // Made once, by the first caller, even when several threads arrive together; later calls share
    // the same object and so its child lists.
    static const auto workspace = std::make_shared<WorkspaceDesktop>(nullptr, std::nullopt, ActiveWindowX11::process());
    return workspace;
}

} // namespace orvek::platform
