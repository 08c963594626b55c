/*
 * Opens an application bundle folder, loads its property list as a JSON dictionary and resolves
 * resource paths inside it. open() checks the folder and hands the dictionary from readInfo() to
 * the constructor; key lookups then use that copy in memory, while url() and resourceFolder() look
 * at the disk on each call. main() keeps one bundle for the whole process behind a mutex, found on
 * first use or set by setMainBundle(), and returns copies of it.
 */
#include "Platform/Bundle/Bundle.h"

#include "Platform/Bundle/BundleIdentifier.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/PropertyList/PropertyList.h"

#include <mutex>
#include <system_error>
#include <unistd.h>

namespace orvek::platform {

namespace fs = std::filesystem;

BundleError::BundleError(Kind kind, fs::path path, std::string detail)
    : Error(description(kind))
    , kind(kind)
    , path(std::move(path))
    , detail(std::move(detail))
{
}

std::string BundleError::description(Kind kind)
{
    switch (kind) {
    case Kind::notFound:
        return "The application bundle could not be found.";
    case Kind::damagedInfo:
        return "The application bundle’s information file is damaged.";
    }
    // Reached only by a value that the switch does not list.
    return "The application bundle could not be opened.";
}

namespace {

Json readInfo(const fs::path& bundleURL)
{
    auto path = bundleURL / "Contents" / "Info.plist";
    std::error_code error;
    // A bundle without the list is accepted and has an empty dictionary; only a list that is
    // present but unusable throws.
    if (!fs::exists(path, error)) {
        return Json::object();
    }
    auto size = fs::file_size(path, error);
    if (error) {
        throw BundleError(BundleError::Kind::damagedInfo, path, error.message());
    }
    // Checked before reading so that a huge file never reaches memory.
    if (size > Bundle::maximumInfoSize) {
        throw BundleError(BundleError::Kind::damagedInfo, path, "larger than " + std::to_string(Bundle::maximumInfoSize) + " bytes");
    }
    std::vector<std::uint8_t> bytes;
    try {
        bytes = files::readFile(path);
    } catch (const std::exception& failure) {
        throw BundleError(BundleError::Kind::damagedInfo, path, failure.what());
    }
    // The earlier size was taken before the read, so the limit is applied again to the bytes
    // actually obtained.
    if (bytes.size() > Bundle::maximumInfoSize) {
        throw BundleError(BundleError::Kind::damagedInfo, path, "grew while being read");
    }
    Json info;
    try {
        info = readBinaryPropertyList(bytes);
    } catch (const PropertyListError& failure) {
        throw BundleError(BundleError::Kind::damagedInfo, path, failure.detail);
    }
    // A valid list may have an array or a plain value at its root, which has no keys to look up.
    if (!info.is_object()) {
        throw BundleError(BundleError::Kind::damagedInfo, path, "not a dictionary");
    }
    return info;
}

// A name component that stays inside its folder: not empty, no separator, not "." or "..".
bool isPlainComponent(std::string_view text)
{
    // An embedded NUL is refused because system calls would end the path there.
    return !text.empty() && text != "." && text != ".." && text.find('/') == std::string_view::npos
        && text.find('\0') == std::string_view::npos;
}

struct MainBundleReplacement {
    std::mutex mutex;
    std::optional<Bundle> bundle; // the running bundle once looked up, or a test's bundle
};

MainBundleReplacement& replacement()
{
    // Built on first call, which the language makes safe between threads, so it is ready however
    // early main() is used.
    static MainBundleReplacement state;
    return state;
}

Bundle runningBundle()
{
    std::error_code error;
    auto executable = fs::read_symlink("/proc/self/exe", error);
    if (error) {
        // The file name is only a placeholder: parent_path() below strips it and leaves the
        // current folder.
        executable = fs::current_path(error) / "program";
    }
    auto macOSFolder = executable.parent_path();
    auto contents = macOSFolder.parent_path();
    // For /opt/A.app/Contents/MacOS/run both names match and /opt/A.app is opened. Anything else
    // counts as a loose executable.
    if (macOSFolder.filename() == "MacOS" && contents.filename() == "Contents") {
        try {
            return Bundle::open(contents.parent_path());
        } catch (const BundleError&) {
            // A damaged install still runs; it just has no info, like a loose executable.
        }
    }
    // The executable's own folder stands in as the bundle, which lets resourceFolder() find a
    // "Resources" folder next to it.
    return Bundle(macOSFolder, Json::object());
}

} // namespace

// Anything but an object is replaced by an empty one, so m_info can always be searched by key.
Bundle::Bundle(fs::path bundleURL, Json infoDictionary)
    : m_bundleURL(std::move(bundleURL))
    , m_info(infoDictionary.is_object() ? std::move(infoDictionary) : Json::object())
{
}

Bundle Bundle::open(const fs::path& bundleURL)
{
    std::error_code error;
    if (!fs::is_directory(bundleURL, error)) {
        throw BundleError(BundleError::Kind::notFound, bundleURL);
    }
    return Bundle(bundleURL, readInfo(bundleURL));
}

fs::path Bundle::resourceURL() const
{
    return m_bundleURL / "Contents" / "Resources";
}

std::optional<fs::path> Bundle::resourceFolder() const
{
    std::error_code error;
    // The bundle layout is tried first, then the loose one, so the former wins when both exist.
    for (auto folder : { resourceURL(), m_bundleURL / "Resources" }) {
        if (fs::is_directory(folder, error))
            return folder;
    }
    return std::nullopt;
}

std::optional<Json> Bundle::object(std::string_view infoKey) const
{
    auto found = m_info.find(infoKey);
    if (found == m_info.end()) {
        return std::nullopt;
    }
    return *found;
}

std::optional<std::string> Bundle::string(std::string_view infoKey) const
{
    auto found = m_info.find(infoKey);
    // A value of another type is treated like a missing key; object() returns it unconverted.
    if (found == m_info.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

std::optional<std::string> Bundle::bundleIdentifier() const
{
    // The fallback is set only by main(), so a bundle from open() without this key has no
    // identifier.
    if (auto identifier = string("CFBundleIdentifier")) {
        return identifier;
    }
    return m_fallbackIdentifier;
}

std::optional<fs::path> Bundle::url(std::string_view name, std::string_view extension, std::string_view subdirectory) const
{
    std::string file(name);
    if (!extension.empty()) {
        file += '.';
        file += extension;
    }
    // Checked after the extension is joined on, so a separator in either part is caught: "logo"
    // and "png" pass as "logo.png", "../logo" does not.
    if (!isPlainComponent(file)) {
        return std::nullopt;
    }
    auto folder = resourceURL();
    // Takes one component per turn: "a/b" appends "a", then "b". "a//b" and "/a" yield an empty
    // component and are refused, while the trailing slash of "a/" leaves nothing more to check.
    while (!subdirectory.empty()) {
        auto slash = subdirectory.find('/');
        auto component = subdirectory.substr(0, slash);
        if (!isPlainComponent(component)) {
            return std::nullopt;
        }
        folder /= component;
        subdirectory = slash == std::string_view::npos ? std::string_view() : subdirectory.substr(slash + 1);
    }
    auto path = folder / file;
    std::error_code error;
    if (!fs::is_regular_file(path, error)) {
        return std::nullopt;
    }
    return path;
}

Bundle Bundle::main()
{
    auto& state = replacement();
    // Held during the lookup too, so threads that call at the same time share one result.
    std::lock_guard lock(state.mutex);
    if (!state.bundle) {
        auto bundle = runningBundle();
        if (!bundle.string("CFBundleIdentifier")) {
            bundle.m_fallbackIdentifier = builtInBundleIdentifier();
        }
        state.bundle = std::move(bundle);
    }
    return *state.bundle;
}

void Bundle::setMainBundle(std::optional<Bundle> bundle)
{
    auto& state = replacement();
    std::lock_guard lock(state.mutex);
    // Passing nullopt clears the slot, and the next main() looks up the running bundle again.
    // Copies already handed out do not change.
    state.bundle = std::move(bundle);
}

} // namespace orvek::platform
