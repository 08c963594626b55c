#pragma once

// Where the user's standard folders are: the question product code asks "the file manager" for
// standard folders. Product code receives a UserDirectories (SystemUserDirectories in the
// application, FixedUserDirectories in tests); implementations are safe to call from any thread.

#include <filesystem>
#include <optional>
#include <string_view>

namespace orvek::platform {

class UserDirectories {
public:
    virtual ~UserDirectories() = default;

    // The user's Application Support folder, or nothing when the system knows none.
    [[nodiscard]] virtual std::optional<std::filesystem::path> applicationSupportDirectory() const = 0;
    // The user's home folder.
    [[nodiscard]] virtual std::filesystem::path homeDirectory() const = 0;
    // The user's Documents folder; by default "Documents" in the home folder.
    [[nodiscard]] virtual std::filesystem::path documentsDirectory() const { return homeDirectory() / "Documents"; }
};

// The Documents folder named by the text of an XDG user-dirs file (the line
// XDG_DOCUMENTS_DIR="$HOME/..." or XDG_DOCUMENTS_DIR="/..."), or nothing when the text names
// none or names it in another form (a relative path, an unterminated quote, escapes, a path with
// ".." or NUL). The last valid line wins, as the shell that sources the file would have it.
[[nodiscard]] std::optional<std::filesystem::path> userDirsDocuments(
    std::string_view text, const std::filesystem::path& home);

// The folders of the running user on Linux. The Application Support folder is $XDG_DATA_HOME
// when it holds an absolute path (the XDG rule: a relative value is ignored), otherwise
// ~/.local/share; it is nothing only when no home folder is known. The home folder is $HOME when
// set and not empty, otherwise the account's home from the password database, otherwise "/".
// The environment is read on every call.
class SystemUserDirectories final : public UserDirectories {
public:
    [[nodiscard]] std::optional<std::filesystem::path> applicationSupportDirectory() const override;
    [[nodiscard]] std::filesystem::path homeDirectory() const override;
    // XDG_DOCUMENTS_DIR of the user-dirs file ($XDG_CONFIG_HOME/user-dirs.dirs when that is
    // absolute, else ~/.config/user-dirs.dirs; at most 64 KiB), else home + "Documents".
    [[nodiscard]] std::filesystem::path documentsDirectory() const override;

    [[nodiscard]] static const SystemUserDirectories& shared();

private:
    [[nodiscard]] std::optional<std::filesystem::path> knownHome() const;
};

// Fixed answers, for tests.
class FixedUserDirectories final : public UserDirectories {
public:
    FixedUserDirectories(std::optional<std::filesystem::path> applicationSupport, std::filesystem::path home)
        : m_applicationSupport(std::move(applicationSupport))
        , m_home(std::move(home))
    {
    }

    [[nodiscard]] std::optional<std::filesystem::path> applicationSupportDirectory() const override
    {
        return m_applicationSupport;
    }
    [[nodiscard]] std::filesystem::path homeDirectory() const override { return m_home; }

private:
    std::optional<std::filesystem::path> m_applicationSupport;
    std::filesystem::path m_home;
};

} // namespace orvek::platform
