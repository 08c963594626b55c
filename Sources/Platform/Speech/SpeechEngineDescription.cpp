/*
 * Converts between engine.json text and a description, and checks a description against what a
 * back end needs. Reading takes the file within the size limit and passes its text to the parser,
 * which accepts whatever engine name and roles it finds. checkEngineData is a separate step for
 * the caller, so a description that parses may still name another engine or absent paths.
 */
#include "Platform/Speech/SpeechEngineDescription.h"

#include "Platform/Files/BoundedRead.h"
#include "Platform/Json/Json.h"

#include <system_error>
#include <utility>

namespace orvek::platform {

SpeechModelFolderError::SpeechModelFolderError(Kind kind, const std::string& description, std::string path)
    : Error(description)
    , m_kind(kind)
    , m_path(std::move(path))
{
}

SpeechEngineDescription parseEngineDescription(std::string_view text)
{
    Json json;
    try {
        json = parseJson(text);
    } catch (const JsonError&) {
        throw SpeechModelFolderError(SpeechModelFolderError::Kind::damaged, "The speech model description is not valid JSON.");
    }
    if (!json.is_object())
        throw SpeechModelFolderError(SpeechModelFolderError::Kind::damaged, "The speech model description is not an object.");
    SpeechEngineDescription description;
    // Roles are not checked against a known list: an unfamiliar key is kept as data.
    for (const auto& [key, value] : json.items()) {
        if (!value.is_string())
            throw SpeechModelFolderError(SpeechModelFolderError::Kind::damaged, "The speech model description has a member that is not text.");
        if (key == "engine")
            description.engine = value.get<std::string>();
        else
            description.data.emplace(key, value.get<std::string>());
    }
    // The field starts empty, so this catches both an absent member and "engine":"".
    if (description.engine.empty())
        throw SpeechModelFolderError(SpeechModelFolderError::Kind::damaged, "The speech model description names no engine.");
    return description;
}

std::string writeEngineDescription(const SpeechEngineDescription& description)
{
    Json json = Json::object();
    json["engine"] = description.engine;
    // The data must not hold a role called "engine", as it would overwrite the name set above;
    // parsing never produces one.
    for (const auto& [role, path] : description.data)
        json[role] = path;
    return writeJson(json, JsonFormatting::prettyPrinted);
}

std::optional<SpeechEngineDescription> readEngineDescription(const std::filesystem::path& folder)
{
    const auto file = folder / engineDescriptionFileName;
    std::error_code error;
    // The error_code overload reports a failed lookup as false instead of throwing a
    // filesystem_error.
    if (!std::filesystem::exists(file, error))
        return std::nullopt;
    auto text = files::readBoundedFile(file, maximumEngineDescriptionBytes);
    if (!text)
        throw SpeechModelFolderError(SpeechModelFolderError::Kind::unreadable, "The speech model description cannot be read.", file.string());
    return parseEngineDescription(*text);
}

void checkEngineData(const SpeechEngineDescription& description, std::string_view engine, std::initializer_list<const char*> roles)
{
    if (description.engine != engine)
        throw SpeechModelFolderError(SpeechModelFolderError::Kind::wrongEngine,
            "The speech model folder is for the engine \"" + description.engine + "\", not \"" + std::string(engine) + "\".");
    for (const char* role : roles) {
        // An absent role and an empty path count alike as missing, and the first one in the order
        // of `roles` is reported. A relative path is looked up from the process's current
        // directory.
        auto found = description.data.find(role);
        const std::string path = found == description.data.end() ? std::string() : found->second;
        std::error_code error;
        if (path.empty() || !std::filesystem::exists(path, error))
            throw SpeechModelFolderError(SpeechModelFolderError::Kind::missingData,
                "The speech model data \"" + std::string(role) + "\" is missing: " + path, path);
    }
}

} // namespace orvek::platform
