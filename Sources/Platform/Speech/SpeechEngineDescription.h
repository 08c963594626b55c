#pragma once

// The description of an on-device speech model folder: the file "engine.json" inside it names the
// back end and the data files it uses, for example
//     {"engine":"pocketsphinx","acousticModel":"/usr/share/pocketsphinx/model/en-us/en-us",
//      "dictionary":"/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict",
//      "languageModel":"/usr/share/pocketsphinx/model/en-us/en-us.lm.bin"}
//     {"engine":"webrtc-vad"}
// "engine" is required; every other string member names one data path by its role. Members that
// are not strings are refused.
//
// The file comes from disk, so it is read with bounded memory (at most
// maximumEngineDescriptionBytes, the JSON reader's depth limit) and refused with
// SpeechModelFolderError when damaged. Pure functions of their input; any thread.

#include "Platform/Core/Error.h"

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orvek::platform {

inline constexpr const char* engineDescriptionFileName = "engine.json";
inline constexpr std::size_t maximumEngineDescriptionBytes = 64 * 1024;

struct SpeechEngineDescription {
    std::string engine;
    // Data paths by role ("acousticModel", "dictionary", "languageModel").
    std::map<std::string, std::string> data;

    bool operator==(const SpeechEngineDescription&) const = default;
};

class SpeechModelFolderError : public Error {
public:
    enum class Kind {
        // engine.json exists but cannot be read, or is too large.
        unreadable,
        // engine.json is not a description (not JSON, no engine, a member that is not text).
        damaged,
        // The description names another back end than the loader's.
        wrongEngine,
        // A data file or folder the description names does not exist (`path()` says which).
        missingData,
    };

    SpeechModelFolderError(Kind kind, const std::string& description, std::string path = {});
    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const std::string& path() const { return m_path; }

private:
    Kind m_kind;
    std::string m_path;
};

// Parses the text of a description. Throws SpeechModelFolderError (damaged).
[[nodiscard]] SpeechEngineDescription parseEngineDescription(std::string_view text);
// The description's JSON text.
[[nodiscard]] std::string writeEngineDescription(const SpeechEngineDescription& description);
// The description of `folder`, or nothing when it has no engine.json. Throws SpeechModelFolderError.
[[nodiscard]] std::optional<SpeechEngineDescription> readEngineDescription(const std::filesystem::path& folder);
// Checks that the description is for `engine` and that every role of `roles` names an existing
// path. Throws SpeechModelFolderError (wrongEngine, missingData naming the role and the path).
void checkEngineData(const SpeechEngineDescription& description, std::string_view engine,
    std::initializer_list<const char*> roles);

} // namespace orvek::platform
