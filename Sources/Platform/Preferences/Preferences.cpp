/*
 * Keeps preference values by text key and, for one of its two stores, in a property-list file. The
 * typed reads and writes on the base class go through the virtual object() and set(), so a store
 * supplies storage and locking while the kind checks live in one place. Opening a file domain
 * reads the file once and puts a damaged one aside. From then on reads are answered from memory,
 * and a change rewrites the whole file while the mutex is still held.
 */
#include "Platform/Preferences/Preferences.h"

#include "Platform/Bundle/BundleIdentifier.h"
#include "Platform/Files/BoundedRead.h"
#include "Platform/Files/CocoaError.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Log/SystemLog.h"
#include "Platform/PropertyList/PropertyList.h"
#include "Platform/Time/Clock.h"
#include "Platform/Time/ISO8601.h"

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>

namespace orvek::platform {

namespace {

// The NUL check matters because the path later reaches stat() as a C string, which would end at
// the NUL and name another file. The leading-dot check also refuses "..".
void checkDomainName(std::string_view domain)
{
    if (domain.empty() || domain.front() == '.' || domain.find('/') != std::string_view::npos
        || domain.find('\0') != std::string_view::npos) {
        throw std::invalid_argument("invalid preferences domain name");
    }
}

const LogHandle& preferencesLog()
{
    static const LogHandle handle("com.mivoscorp.orvek", "preferences");
    return handle;
}

// A domain file as read: its values (empty when absent or damaged), and whether a file was there
// that could not be read as a domain. The file's identity is taken before it is read, so that the
// damaged file is the one put aside, never a sound one another process wrote meanwhile.
struct DomainRead {
    Json values = Json::object();
    bool damaged = false;
    dev_t device = 0;
    ino_t inode = 0;
};

// Ends in one of three ways: values from a sound file, an empty object for an absent one, or an
// empty object with `damaged` set. Only open() acts on that flag.
DomainRead readDomainFile(const std::filesystem::path& file)
{
    DomainRead read;
    struct stat status { };
    if (::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        // Absent (or not a file, which no write could replace either): nothing to keep.
        return read;
    }
    read.device = status.st_dev;
    read.inode = status.st_ino;
    auto bytes = files::readBoundedFile(file, FilePreferences::maximumFileSize);
    if (bytes) {
        // A parse error must not reach the caller: it falls through to the damaged result, like a
        // list whose top is not a dictionary.
        try {
            Json values = readBinaryPropertyList(
                std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
            if (values.is_object()) {
                read.values = std::move(values);
                return read;
            }
        } catch (const std::exception&) {
            // Damaged: below.
        }
    }
    // Empty, oversized, unreadable, not a property list or not a dictionary at the top.
    read.damaged = true;
    return read;
}

// "20261216T093000Z": the wall clock's second in UTC, for a file name.
std::string fileNameTime()
{
    std::string text = iso8601String(defaultClock()->date());
    std::erase_if(text, [](char c) { return c == '-' || c == ':'; });
    return text;
}

// Puts a damaged domain file aside as "<file name>.damaged-<UTC time>" in its folder, so that the
// next write does not destroy what it still holds, and says so on the system log and standard
// error. The file is left where it is when it has been replaced since it was read.
void keepDamagedDomainFile(const std::filesystem::path& file, const DomainRead& read)
{
    // Device and inode are compared together because an inode number is unique only within its
    // device. An atomic rewrite by another process renames a new file into place, which shows here
    // as a different inode, and then nothing is moved or logged.
    struct stat status { };
    if (::stat(file.c_str(), &status) != 0 || status.st_dev != read.device || status.st_ino != read.inode) {
        return;
    }
    const auto base = file.string() + ".damaged-" + fileNameTime();
    std::optional<std::filesystem::path> kept;
    std::string failure;
    // A second damaged file within the same second gets a number.
    for (int attempt = 0; attempt < 10 && !kept; ++attempt) {
        // The ten attempts try the plain name first, then the suffixes "-1" to "-9".
        std::filesystem::path name = attempt == 0 ? base : base + "-" + std::to_string(attempt);
        try {
            files::moveItem(file, name);
            kept = name;
        } catch (const CocoaError& error) {
            failure = error.what();
            // Only a name already taken is worth another attempt; a different error ends the loop,
            // and its text goes into the message below.
            if (error.code != CocoaError::Code::fileWriteFileExists) {
                break;
            }
        }
    }
    const std::string line = kept
        ? "The preferences file " + file.string() + " is damaged; it was kept as " + kept->string()
            + " and the defaults are used."
        : "The preferences file " + file.string() + " is damaged and could not be kept (" + failure
            + "); the defaults are used.";
    preferencesLog().write(LogLevel::error, line);
    // The line is passed as an argument, not as the format, so a "%" in the path is printed as it
    // is.
    std::fprintf(stderr, "Orvek: %s\n", line.c_str());
}

// Returns a copy, so the result stays valid after the caller has released its mutex.
std::optional<Json> member(const Json& values, std::string_view key)
{
    auto found = values.find(key);
    if (found == values.end()) {
        return std::nullopt;
    }
    return *found;
}

} // namespace

// The missing subtype is what data() checks for, so a value stored with one would not read back as
// data.
Json preferenceData(std::vector<std::uint8_t> bytes)
{
    return Json::binary(std::move(bytes));
}

// The kind is checked before the conversion because get() throws on a value that is not text. The
// other typed reads follow the same pattern.
std::optional<std::string> PreferencesStore::string(std::string_view key) const
{
    auto value = object(key);
    if (!value || !value->is_string()) {
        return std::nullopt;
    }
    return value->get<std::string>();
}

std::optional<bool> PreferencesStore::boolean(std::string_view key) const
{
    auto value = object(key);
    if (!value || !value->is_boolean()) {
        return std::nullopt;
    }
    return value->get<bool>();
}

std::optional<std::int64_t> PreferencesStore::integer(std::string_view key) const
{
    auto value = object(key);
    if (!value) {
        return std::nullopt;
    }
    // Unsigned has to be tested first, since is_number_integer() is true for unsigned values too.
    // 9223372036854775807 is returned, while 9223372036854775808 does not fit and reads as nothing
    // instead of wrapping to a negative number.
    if (value->is_number_unsigned()) {
        auto number = value->get<std::uint64_t>();
        if (std::in_range<std::int64_t>(number)) {
            return static_cast<std::int64_t>(number);
        }
        return std::nullopt;
    }
    if (value->is_number_integer()) {
        return value->get<std::int64_t>();
    }
    return std::nullopt;
}

// Without the kind check, get() would silently turn a stored integer 3 into 3.0.
std::optional<double> PreferencesStore::doubleValue(std::string_view key) const
{
    auto value = object(key);
    if (!value || !value->is_number_float()) {
        return std::nullopt;
    }
    return value->get<double>();
}

std::optional<std::vector<std::uint8_t>> PreferencesStore::data(std::string_view key) const
{
    auto value = object(key);
    if (!value || !value->is_binary() || value->get_binary().has_subtype()) {
        return std::nullopt;
    }
    return std::vector<std::uint8_t>(value->get_binary().begin(), value->get_binary().end());
}

std::optional<Date> PreferencesStore::date(std::string_view key) const
{
    auto value = object(key);
    if (!value) {
        return std::nullopt;
    }
    // The kind check is left to propertyListDateValue(), the counterpart of the propertyListDate()
    // call in setDate().
    return propertyListDateValue(*value);
}

std::optional<Json> PreferencesStore::array(std::string_view key) const
{
    auto value = object(key);
    if (!value || !value->is_array()) {
        return std::nullopt;
    }
    return value;
}

std::optional<Json> PreferencesStore::dictionary(std::string_view key) const
{
    auto value = object(key);
    if (!value || !value->is_object()) {
        return std::nullopt;
    }
    return value;
}

void PreferencesStore::setString(std::string_view key, std::string value) { set(key, Json(std::move(value))); }
void PreferencesStore::setBoolean(std::string_view key, bool value) { set(key, Json(value)); }
void PreferencesStore::setInteger(std::string_view key, std::int64_t value) { set(key, Json(value)); }
// A whole number such as 3.0 keeps the floating kind, so doubleValue() finds it and integer() does
// not.
void PreferencesStore::setDouble(std::string_view key, double value) { set(key, Json(value)); }
void PreferencesStore::setData(std::string_view key, std::vector<std::uint8_t> value)
{
    set(key, preferenceData(std::move(value)));
}
void PreferencesStore::setDate(std::string_view key, Date value) { set(key, propertyListDate(value)); }

// Anything but an object, null included, is replaced by an empty object, because the keyed access
// in set() needs one.
MemoryPreferences::MemoryPreferences(Json values)
    : m_values(values.is_object() ? std::move(values) : Json::object())
{
}

std::optional<Json> MemoryPreferences::object(std::string_view key) const
{
    std::lock_guard lock(m_mutex);
    return member(m_values, key);
}

void MemoryPreferences::set(std::string_view key, Json value)
{
    std::lock_guard lock(m_mutex);
    if (value.is_null()) {
        m_values.erase(std::string(key));
    } else {
        m_values[std::string(key)] = std::move(value);
    }
}

// Takes no lock itself: set() locks the mutex, which is not recursive.
void MemoryPreferences::removeObject(std::string_view key) { set(key, Json()); }

Json MemoryPreferences::dictionaryRepresentation() const
{
    std::lock_guard lock(m_mutex);
    return m_values;
}

FilePreferences::FilePreferences(std::filesystem::path folder, std::filesystem::path file, Json values)
    : m_folder(std::move(folder))
    , m_file(std::move(file))
    , m_values(std::move(values))
{
}

std::filesystem::path FilePreferences::fileOf(const std::filesystem::path& folder, std::string_view domain)
{
    // The check has to come before the join: joining a name that starts with "/" would discard the
    // folder altogether.
    checkDomainName(domain);
    return folder / (std::string(domain) + ".plist");
}

// An invalid name throws before any file is touched. The path is built first because `folder` is
// moved from at the end.
std::shared_ptr<FilePreferences> FilePreferences::open(std::filesystem::path folder, std::string domain)
{
    auto file = fileOf(folder, domain);
    auto read = readDomainFile(file);
    // Done before the object exists, so no set() can overwrite the damaged file first.
    if (read.damaged) {
        keepDamagedDomainFile(file, read);
    }
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<FilePreferences>(
        new FilePreferences(std::move(folder), std::move(file), std::move(read.values)));
}

std::filesystem::path preferencesFolder(const std::filesystem::path& home)
{
    return home / ".config" / "Orvek" / "Preferences";
}

std::filesystem::path standardPreferencesFolder(const UserDirectories& directories, const Environment& environment)
{
    // With "/data/cfg" the result is "/data/cfg/Orvek/Preferences"; with "cfg", an empty value or
    // no variable, the home folder is used.
    if (auto config = environment.find("XDG_CONFIG_HOME"); config != environment.end() && !config->second.empty()
        && std::filesystem::path(config->second).is_absolute()) {
        return std::filesystem::path(config->second) / "Orvek" / "Preferences";
    }
    return preferencesFolder(directories.homeDirectory());
}

std::shared_ptr<FilePreferences> FilePreferences::standard(std::filesystem::path folder)
{
    // The bundle identifier passes the same domain name check as other names, so an unsuitable one
    // throws.
    return open(std::move(folder), mainBundleIdentifier().value_or("Orvek"));
}

Json FilePreferences::readDomain(const std::filesystem::path& folder, std::string_view domain)
{
    // Drops the damaged flag, so nothing is moved or logged; an invalid name still throws.
    return readDomainFile(fileOf(folder, domain)).values;
}

std::optional<Json> FilePreferences::object(std::string_view key) const
{
    std::lock_guard lock(m_mutex);
    return member(m_values, key);
}

// The mutex stays held through the file write, so files are written in the order of the changes.
// Readers on other threads wait for the disk meanwhile.
void FilePreferences::set(std::string_view key, Json value)
{
    std::lock_guard lock(m_mutex);
    if (value.is_null()) {
        // Removing an absent key changes nothing and skips the write. Storing a value equal to the
        // present one still rewrites the file.
        if (m_values.erase(std::string(key)) == 0) {
            return;
        }
    } else {
        m_values[std::string(key)] = std::move(value);
    }
    persistLocked();
}

void FilePreferences::removeObject(std::string_view key) { set(key, Json()); }

Json FilePreferences::dictionaryRepresentation() const
{
    std::lock_guard lock(m_mutex);
    return m_values;
}

std::size_t FilePreferences::failedWrites() const
{
    std::lock_guard lock(m_mutex);
    return m_failedWrites;
}

// The caller must hold m_mutex. The whole domain is written each time, so a later successful write
// also stores changes whose own write failed.
void FilePreferences::persistLocked()
{
    try {
        // Encoding comes before any disk access, so a value that cannot be encoded leaves the
        // existing file untouched.
        auto bytes = writeBinaryPropertyList(m_values);
        // Runs before each write, so a folder removed since the last one is made again; 0700 gives
        // access to the owner only.
        files::createDirectory(m_folder, files::IntermediateDirectories::create, 0700);
        files::writeFile(m_file, bytes, files::WriteOption::atomic);
    } catch (const std::exception&) {
        ++m_failedWrites;
    }
}

} // namespace orvek::platform
