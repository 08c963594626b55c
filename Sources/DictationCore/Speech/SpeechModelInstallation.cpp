/*
 * Prepares two model folders by writing an engine description into each, and returns which folders
 * were written and which were left alone. Whether the recogniser's folder may be written is
 * settled first; then its dictionary is cut, and the path of the cut goes into the description
 * written last. A cut that fails with one of the expected errors is logged and the uncut
 * dictionary is named instead, while a failure to write a description reaches the caller as an
 * exception.
 */
#include "DictationCore/Speech/SpeechModelInstallation.h"

#include "DictationCore/Speech/ParakeetService.h"
#include "DictationCore/Speech/VADService.h"
#include "Platform/Crypto/Sha256.h"
#include "Platform/Files/CocoaError.h"
#include "Platform/Speech/PocketSphinxTransducerEngine.h"
#include "Platform/Speech/PocketSphinxVocabulary.h"
#include "Platform/Speech/SpeechEngineDescription.h"
#include "Platform/Speech/WebRtcVoiceActivityEngine.h"

#include "SupportCore/OrvekDiagnosticLogger.h"

#include <fstream>
#include <optional>
#include <string>

namespace orvek {

namespace {

const OrvekDiagnosticLogger& logger()
{
    static const OrvekDiagnosticLogger instance("ai.orvek.diagnostics", "SpeechModelInstallation");
    return instance;
}

// A folder is ours when its description names one of the two engines installed here. A missing
// description or a SpeechModelFolderError counts as not ours, so such a folder is left alone.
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

// Whether `folder` may be written: it is not there yet, or it is ours.
bool mayWrite(const std::filesystem::path& folder)
{
    return !std::filesystem::exists(folder) || isOurs(folder);
}

// The caller decides `writable` and passes it in. Testing the folder here would be too late for
// the recogniser, whose folder may already have been created by the dictionary cut and hold no
// description yet.
void write(const std::filesystem::path& folder, const platform::SpeechEngineDescription& description,
    SpeechModelInstallation& installation, bool writable)
{
    if (!writable) {
        installation.skipped.push_back(folder);
        return;
    }
    std::filesystem::create_directories(folder);
    const auto target = folder / platform::engineDescriptionFileName;
    auto temporary = target;
    temporary += ".tmp";
    {
        // The inner scope closes the stream before the rename. A failed flush throws first, so an
        // earlier description stays in place and the folder is not listed as written.
        std::ofstream stream(temporary, std::ios::binary | std::ios::trunc);
        stream << platform::writeEngineDescription(description);
        if (!stream.flush())
            throw std::filesystem::filesystem_error("cannot write the speech model description", temporary,
                std::make_error_code(std::errc::io_error));
    }
    std::filesystem::rename(temporary, target);
    installation.written.push_back(folder);
}

void reportUncut(const std::exception& error)
{
    logger().error({ "The speech dictionary could not be cut to the language model: ", [&] { return error.what(); } });
}

// The dictionary cut to the language model's words (PocketSphinxVocabulary.h) in `folder`, named
// after the sizes and times of the files it comes from, so that an update of either makes a new
// one; older ones are removed. Nothing when it cannot be made: the whole dictionary serves then.
std::optional<std::filesystem::path> vocabularyDictionary(
    const std::filesystem::path& folder, const std::filesystem::path& languageModel, const std::filesystem::path& dictionary)
{
    try {
        // Sizes 1200 and 800 with write times 55 and 60 make "1200:55;800:60;", the language model
        // first. The first 16 characters of its hash go into the file name, so unchanged sources
        // find the existing file and the cut is skipped.
        std::string sources;
        for (const auto& source : { languageModel, dictionary }) {
            sources += std::to_string(std::filesystem::file_size(source)) + ":"
                + std::to_string(std::filesystem::last_write_time(source).time_since_epoch().count()) + ";";
        }
        const auto target = folder / ("vocabulary-" + platform::sha256Hex(sources).substr(0, 16) + ".dict");
        std::filesystem::create_directories(folder);
        if (!std::filesystem::is_regular_file(target)) {
            platform::writeVocabularyDictionary(languageModel, dictionary, target);
        }
        // Reached only when the cut did not throw, so a failed cut removes no older dictionary. A
        // file that cannot be removed is just left behind and does not make the result fail.
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const auto file = entry.path().filename().string();
            if (entry.path() != target && file.starts_with("vocabulary-") && file.ends_with(".dict")) {
                std::error_code ignored;
                std::filesystem::remove(entry.path(), ignored);
            }
        }
        return target;
    } catch (const platform::TransducerEngineError& error) {
        reportUncut(error);
    } catch (const std::filesystem::filesystem_error& error) {
        reportUncut(error);
    } catch (const platform::CocoaError& error) {
        reportUncut(error);
    }
    // Only the three error types caught above end here; another exception passes through to the
    // caller of installSpeechModels.
    return std::nullopt;
}

} // namespace

SpeechModelInstallation installSpeechModels(const std::filesystem::path& modelsFolder)
{
    const std::filesystem::path root = pocketSphinxModelRoot;
    const auto languageModel = root / "en-us.lm.bin";
    const auto recogniserFolder = modelsFolder / ParakeetService::modelFolderName;
    SpeechModelInstallation installation;
    auto dictionary = root / "cmudict-en-us.dict";
    // Must be asked before vocabularyDictionary, which creates the folder: a new folder without a
    // description would then look like someone else's and be skipped. It also keeps the cut from
    // being written into a folder that is not ours.
    const bool recogniserWritable = mayWrite(recogniserFolder);
    if (recogniserWritable) {
        if (auto cut = vocabularyDictionary(recogniserFolder, languageModel, dictionary))
            dictionary = *cut;
    }
    platform::SpeechEngineDescription recogniser { platform::PocketSphinxTransducerEngine::engineName,
        { { "acousticModel", (root / "en-us").string() }, { "dictionary", dictionary.string() },
            { "languageModel", languageModel.string() } } };
    write(recogniserFolder, recogniser, installation, recogniserWritable);
    platform::SpeechEngineDescription detector { platform::WebRtcVoiceActivityEngine::engineName, {} };
    const auto detectorFolder = modelsFolder / VADService::modelFolderName;
    write(detectorFolder, detector, installation, mayWrite(detectorFolder));
    return installation;
}

} // namespace orvek
