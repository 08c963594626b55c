#include "DictationCore/Speech/SpeechModelInstallation.h"

#include "DictationCore/Speech/ParakeetService.h"
#include "DictationCore/Speech/VADService.h"
#include "Platform/Speech/PocketSphinxTransducerEngine.h"
#include "Platform/Speech/SpeechEngineDescription.h"
#include "Platform/Speech/WebRtcVoiceActivityEngine.h"

#include <fstream>
#include <string>

namespace orvek {

namespace {

bool isOurs(const std::filesystem::path& folder)
{
    try {
        auto description = platform::readEngineDescription(folder);
        return description
            && (description->engine == platform::PocketSphinxTransducerEngine::engineName
                || description->engine == platform::WebRtcVoiceActivityEngine::engineName);
    } catch (const platform::SpeechModelFolderError&) {
        return false;
    }
}

void write(const std::filesystem::path& folder, const platform::SpeechEngineDescription& description, SpeechModelInstallation& installation)
{
    if (std::filesystem::exists(folder) && !isOurs(folder)) {
        installation.skipped.push_back(folder);
        return;
    }
    std::filesystem::create_directories(folder);
    const auto target = folder / platform::engineDescriptionFileName;
    auto temporary = target;
    temporary += ".tmp";
    {
        std::ofstream stream(temporary, std::ios::binary | std::ios::trunc);
        stream << platform::writeEngineDescription(description);
        if (!stream.flush())
            throw std::filesystem::filesystem_error("cannot write the speech model description", temporary,
                std::make_error_code(std::errc::io_error));
    }
    std::filesystem::rename(temporary, target);
    installation.written.push_back(folder);
}

} // namespace

SpeechModelInstallation installSpeechModels(const std::filesystem::path& modelsFolder)
{
    const std::filesystem::path root = pocketSphinxModelRoot;
    SpeechModelInstallation installation;
    platform::SpeechEngineDescription recogniser { platform::PocketSphinxTransducerEngine::engineName,
        { { "acousticModel", (root / "en-us").string() }, { "dictionary", (root / "cmudict-en-us.dict").string() },
            { "languageModel", (root / "en-us.lm.bin").string() } } };
    write(modelsFolder / ParakeetService::modelFolderName, recogniser, installation);
    platform::SpeechEngineDescription detector { platform::WebRtcVoiceActivityEngine::engineName, {} };
    write(modelsFolder / VADService::modelFolderName, detector, installation);
    return installation;
}

} // namespace orvek
