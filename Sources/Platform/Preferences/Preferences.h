#pragma once

// The user's preferences: typed values under text keys, one domain per application or named group.
//
// A value is one of eight kinds: text, Boolean, integer, double, data, date, array and dictionary.
// Values are held as Json: text, Boolean, integer (signed or unsigned) and double are the Json
// kinds of the same name, arrays and objects hold further values, data is a Json binary value
// without a subtype, and a date is the value of propertyListDate() (Platform/PropertyList), so
// a date inside a dictionary or array stays a date. A typed read of a value of another kind
// answers nothing: an integer is never read as a double, a text never as a number.
//
// PreferencesStore is the interface product code receives. Two implementations:
//   - FilePreferences: one domain kept in one binary property-list file "<folder>/<domain>.plist"
//     (a dictionary at the top). Every change rewrites the file atomically (temporary file,
//     flush, rename), so a reader never sees half a file. The file is read once when the domain
//     is opened; a missing file reads as an empty domain. A file that is there but cannot be read
//     as one (empty, oversized (over maximumFileSize), unreadable, not a property list, not a
//     dictionary at the top) also opens as an empty domain, after it has been put aside as
//     "<domain>.plist.damaged-<UTC time>" ("20261216T093000Z", a number added for a second one
//     within that second) with one line on the system log and standard error, so that the next
//     write does not destroy what it still holds. readDomain() reads the same way and never moves
//     anything. A write that fails is not reported (the value stays in memory for this process),
//     as callers of a preferences store expect; failedWrites() counts them for diagnostics.
//   - MemoryPreferences: an in-memory domain for tests.
// Both are safe to use from any thread: one mutex guards the values.
//
// Domain names are file names: a name that is empty, starts with "." or holds "/" or a NUL is
// refused with std::invalid_argument, so a name can never reach outside the folder.

#include "Platform/Files/UserDirectories.h"
#include "Platform/Json/Json.h"
#include "Platform/Process/Environment.h"
#include "Platform/Time/Date.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::platform {

class PreferencesStore {
public:
    virtual ~PreferencesStore() = default;

    // The stored value of any kind, or nothing.
    [[nodiscard]] virtual std::optional<Json> object(std::string_view key) const = 0;
    // Stores a value (replacing any value of any kind). A null Json removes the key.
    virtual void set(std::string_view key, Json value) = 0;
    virtual void removeObject(std::string_view key) = 0;
    // Every key with its value, as one Json object.
    [[nodiscard]] virtual Json dictionaryRepresentation() const = 0;

    // Typed reads: nothing when the key is absent or holds a value of another kind.
    [[nodiscard]] std::optional<std::string> string(std::string_view key) const;
    [[nodiscard]] std::optional<bool> boolean(std::string_view key) const;
    [[nodiscard]] std::optional<std::int64_t> integer(std::string_view key) const;
    [[nodiscard]] std::optional<double> doubleValue(std::string_view key) const;
    [[nodiscard]] std::optional<std::vector<std::uint8_t>> data(std::string_view key) const;
    [[nodiscard]] std::optional<Date> date(std::string_view key) const;
    [[nodiscard]] std::optional<Json> array(std::string_view key) const;
    [[nodiscard]] std::optional<Json> dictionary(std::string_view key) const;

    // Typed writes.
    void setString(std::string_view key, std::string value);
    void setBoolean(std::string_view key, bool value);
    void setInteger(std::string_view key, std::int64_t value);
    void setDouble(std::string_view key, double value);
    void setData(std::string_view key, std::vector<std::uint8_t> value);
    void setDate(std::string_view key, Date value);
};

// Where the preference domains of the application are kept. Every process of the application
// (the app, its Electron back end, the analytics worker) opens its domains in this one folder.
//   - preferencesFolder(home): "<home>/.config/Orvek/Preferences".
//   - standardPreferencesFolder: the running user's: "$XDG_CONFIG_HOME/Orvek/Preferences" when
//     XDG_CONFIG_HOME holds an absolute path (the XDG rule: a relative value is ignored), otherwise
//     preferencesFolder() of the user's home.
[[nodiscard]] std::filesystem::path preferencesFolder(const std::filesystem::path& home);
[[nodiscard]] std::filesystem::path standardPreferencesFolder(
    const UserDirectories& directories, const Environment& environment);

// A data value as Json (a binary value without a subtype).
[[nodiscard]] Json preferenceData(std::vector<std::uint8_t> bytes);

class MemoryPreferences final : public PreferencesStore {
public:
    MemoryPreferences() = default;
    explicit MemoryPreferences(Json values);

    [[nodiscard]] std::optional<Json> object(std::string_view key) const override;
    void set(std::string_view key, Json value) override;
    void removeObject(std::string_view key) override;
    [[nodiscard]] Json dictionaryRepresentation() const override;

private:
    mutable std::mutex m_mutex;
    Json m_values = Json::object();
};

class FilePreferences final : public PreferencesStore {
public:
    // The largest domain file that is read; a larger one reads as an empty domain.
    static constexpr std::size_t maximumFileSize = 4 * 1024 * 1024;

    // Opens the domain `domain` kept in `folder` (the folder is created on the first write).
    [[nodiscard]] static std::shared_ptr<FilePreferences> open(std::filesystem::path folder, std::string domain);

    // The standard domain of the running program: the main bundle identifier, or "Orvek" for a
    // program without one.
    [[nodiscard]] static std::shared_ptr<FilePreferences> standard(std::filesystem::path folder);

    // Reads a domain whole without opening it for writing: an absent or unreadable domain is an
    // empty object.
    [[nodiscard]] static Json readDomain(const std::filesystem::path& folder, std::string_view domain);

    // The file that holds a domain.
    [[nodiscard]] static std::filesystem::path fileOf(const std::filesystem::path& folder, std::string_view domain);

    [[nodiscard]] std::optional<Json> object(std::string_view key) const override;
    void set(std::string_view key, Json value) override;
    void removeObject(std::string_view key) override;
    [[nodiscard]] Json dictionaryRepresentation() const override;

    [[nodiscard]] const std::filesystem::path& file() const { return m_file; }
    [[nodiscard]] std::size_t failedWrites() const;

private:
    FilePreferences(std::filesystem::path folder, std::filesystem::path file, Json values);
    void persistLocked();

    std::filesystem::path m_folder;
    std::filesystem::path m_file;
    mutable std::mutex m_mutex;
    Json m_values;
    std::size_t m_failedWrites = 0;
};

} // namespace orvek::platform
