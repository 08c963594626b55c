/*
 * Works out the user's folders from the environment first, then from the password database or the
 * user-dirs file, and ends in fixed defaults. The home lookup underlies the other answers: one
 * caller sees its failure as nothing, while the public home query turns it into "/". The Documents
 * query passes that home to a text parser, which puts it in place of "$HOME". No answer is stored
 * between calls.
 */
#include "Platform/Files/UserDirectories.h"

#include "Platform/Files/BoundedRead.h"

#include <cstdlib>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace orvek::platform {

namespace {

std::optional<std::string> nonEmptyVariable(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || !*value) {
        return std::nullopt;
    }
    return std::string(value);
}

} // namespace

std::optional<std::filesystem::path> SystemUserDirectories::knownHome() const
{
    if (auto home = nonEmptyVariable("HOME")) {
        return std::filesystem::path(*home);
    }
    // The strings of the entry live in the local buffer, so the result is copied into a path
    // before returning. A call can succeed with a null result when the user has no entry, hence
    // the separate test; a failed call, such as one whose entry outgrows the buffer, also counts
    // as no home.
    passwd entry {};
    passwd* result = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result
        && result->pw_dir && *result->pw_dir) {
        return std::filesystem::path(result->pw_dir);
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> SystemUserDirectories::applicationSupportDirectory() const
{
    if (auto data = nonEmptyVariable("XDG_DATA_HOME"); data && std::filesystem::path(*data).is_absolute()) {
        return std::filesystem::path(*data);
    }
    // Uses knownHome() rather than homeDirectory(), whose "/" fallback would turn an unknown home
    // into "/.local/share".
    if (auto home = knownHome()) {
        return *home / ".local" / "share";
    }
    return std::nullopt;
}

std::filesystem::path SystemUserDirectories::homeDirectory() const
{
    return knownHome().value_or(std::filesystem::path("/"));
}

std::optional<std::filesystem::path> userDirsDocuments(std::string_view text, const std::filesystem::path& home)
{
    constexpr std::string_view key = "XDG_DOCUMENTS_DIR=\"";
    std::optional<std::filesystem::path> found;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The rest is taken before the line is examined, so each `continue` below moves on to the
        // next line; a last line without a newline leaves nothing and ends the loop.
        text = end == std::string_view::npos ? std::string_view {} : text.substr(end + 1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            line.remove_prefix(1);
        }
        if (!line.starts_with(key)) {
            continue;
        }
        line.remove_prefix(key.size());
        auto quote = line.find('"');
        // After the closing quote only blanks and a carriage return are accepted; other trailing
        // text makes the line count as invalid.
        if (quote == std::string_view::npos || line.substr(quote + 1).find_first_not_of(" \t\r") != std::string_view::npos) {
            continue;
        }
        std::string_view value = line.substr(0, quote);
        if (value.find_first_of("\\`\0") != std::string_view::npos) {
            continue;
        }
        std::filesystem::path path;
        if (value == "$HOME" || value.starts_with("$HOME/")) {
            // Six is the length of "$HOME/", so "$HOME/Docs" appends "Docs". A bare "$HOME" has
            // five characters; the minimum keeps substr within range and appends an empty name,
            // which leaves a trailing separator for the end of the function to remove.
            path = home / std::string(value.substr(std::min<std::size_t>(value.size(), 6)));
        } else if (value.starts_with("/")) {
            path = std::string(value);
        } else {
            continue;
        }
        // Checked before normalising, which would fold "/a/../b" into "/b" and hide the "..". A
        // refused line leaves an earlier valid one in `found`.
        bool climbs = false;
        for (const auto& part : path) {
            climbs = climbs || part == "..";
        }
        if (!climbs) {
            found = path.lexically_normal();
        }
    }
    // Normalising keeps a trailing separator, so "/home/u/" becomes "/home/u" here; the size test
    // leaves the root "/" alone.
    if (found && found->has_filename() == false && found->string().size() > 1) {
        found = found->parent_path();
    }
    return found;
}

std::filesystem::path SystemUserDirectories::documentsDirectory() const
{
    auto home = homeDirectory();
    std::filesystem::path configuration = home / ".config";
    if (auto variable = nonEmptyVariable("XDG_CONFIG_HOME"); variable && std::filesystem::path(*variable).is_absolute()) {
        configuration = *variable;
    }
    // When no text is read or it names no valid folder, control falls through to the default
    // below.
    if (auto text = files::readBoundedFile(configuration / "user-dirs.dirs", 64 * 1024)) {
        if (auto documents = userDirsDocuments(*text, home)) {
            return *documents;
        }
    }
    return home / "Documents";
}

const SystemUserDirectories& SystemUserDirectories::shared()
{
    // Constructed on the first call; the language makes that initialisation safe when several
    // threads arrive together.
    static const SystemUserDirectories directories;
    return directories;
}

} // namespace orvek::platform
