/*
 * Chooses and configures the recogniser for a provider and model name; whisperModelName() also
 * supplies the model part of the service cache's keys, so the key check and create() accept the
 * same names.
 */
#include "DictationCore/Speech/ASRServiceFactory.h"

#include "DictationCore/Speech/ParakeetService.h"
#include "DictationCore/Speech/WhisperService.h"
#include "Platform/Text/TextCharacters.h"

namespace orvek::ASRServiceFactory {

std::optional<std::string> whisperModelName(const std::optional<std::string>& requested)
{
    const auto name = requested.value_or(defaultWhisperModelName);
    for (const auto* accepted : acceptedWhisperModelNames) {
        if (name == accepted)
            return name;
    }
    return std::nullopt;
}

std::shared_ptr<ASRService> create(const std::string& provider, const std::optional<std::string>& requestedWhisperModel)
{
    const auto name = platform::lowercased(provider);
    if (name == "parakeet")
        return std::make_shared<ParakeetService>(ParakeetServiceConfig::default_());
    if (name == "whisper") {
        auto model = whisperModelName(requestedWhisperModel);
        if (!model)
            return nullptr;
        WhisperServiceConfig config;
        // Both small files share this prefix, so the default model gets alignment and
        // "ggml-large-v3-turbo-q5_0.bin" does not.
        config.useDTWAlignment = model->starts_with("ggml-small");
        config.modelName = *model;
        config.threadCount = 4;
        config.strategy = WhisperProcessingStrategy::growingAccumulator;
        // The counts fit together: a step of 128000 samples is 4 batches, and the largest
        // accumulator, 384000, is 3 steps.
        config.batchSizeSamples = 32000;
        config.stepSizeSamples = 128000;
        config.maxAccumulatorSamples = 384000;
        config.finalTailOverlapSamples = 32000;
        config.minSamplesForInference = 32000;
        return std::make_shared<WhisperService>(std::move(config));
    }
    return nullptr;
}

} // namespace orvek::ASRServiceFactory
