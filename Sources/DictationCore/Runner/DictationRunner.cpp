/*
 * Builds a runner from the owner's arguments and a set of services, and reports its events. live()
 * fills an environment with factories and shared instances, and create() hands it to the
 * constructor, which moves everything into fields. From then on emitAudioDiagnostic() stamps an
 * event with the time since construction and a session identifier, then passes it to the
 * environment's hook, if set, and to the audio diagnostics. cueMetadata() turns a cue file's state
 * into fields for such events.
 */
#include "DictationCore/Runner/DictationRunner.h"

#include "DictationCore/Capture/DictationCapturedAudioSpool.h"
#include "DictationCore/Runner/DictationRunnerLiveCapture.h"
#include "Platform/UUID/UUID.h"

#include <cstdio>
#include <system_error>

namespace orvek {

using platform::Awaitable;
using platform::ClockKind;

DictationRunner::Environment DictationRunner::Environment::live()
{
    Environment environment;
    // Only stored here and run by the runner's constructor, so an exception from building the
    // capture service comes out of create(), not live().
    environment.makeCaptureService = [](const AudioCaptureConfiguration& configuration) {
        return DictationRunnerAudioCaptureService::live(configuration);
    };
    environment.makeSpool = [](std::optional<std::string> traceID, std::uint64_t maximumBytes) {
        return DictationCapturedAudioSpool::create(std::move(traceID), maximumBytes);
    };
    environment.vadCache = DictationVADServiceCache::shared();
    environment.asrCache = DictationASRServiceCache::shared();
    environment.cuePlayer = DictationCuePlaybackService::shared();
    return environment;
}

std::shared_ptr<DictationRunner> DictationRunner::create(Arguments arguments, Environment environment)
{
    // make_shared needs a public constructor, hence the tag. Shared ownership is required because
    // background tasks refer to the runner through weak pointers.
    return std::make_shared<DictationRunner>(PrivateTag {}, std::move(arguments), std::move(environment));
}

// Fields initialise in the header's declaration order, and several read earlier ones: the clock
// and the factory come from m_environment, and the mute continuity uses the audio service, owner
// and trace identifier. Moving those declarations would read fields not yet built. The clock must
// not be null; an empty capture factory gives a null capture service.
DictationRunner::DictationRunner(PrivateTag, Arguments arguments, Environment environment)
    : m_environment(std::move(environment))
    , m_logger("ai.orvek.diagnostics", "DictationRunner")
    , m_traceID(std::move(arguments.traceID))
    , m_diagnosticStartedAt(m_environment.clock->now(ClockKind::continuous))
    , m_captureService(m_environment.makeCaptureService
              ? m_environment.makeCaptureService(AudioCaptureConfiguration::standard())
              : nullptr)
    , m_coreAudioService(std::move(arguments.coreAudioService))
    , m_outputMuteOwner { "session:" + platform::UUID::generate().uuidString() }
    , m_outputMuteContinuity(DictationOutputMuteContinuity::create(
          m_coreAudioService, m_outputMuteOwner, m_traceID, m_environment.clock, m_environment.diagnostics))
    , m_provider(std::move(arguments.provider))
    , m_transcriptionEnabled(arguments.transcriptionEnabled)
    , m_whisperModelName(std::move(arguments.whisperModelName))
    , m_initialAudioSuppressionMs(arguments.initialAudioSuppressionMs)
    , m_lowLatencyFirstResult(arguments.lowLatencyFirstResult)
    , m_beforeStartCue(std::move(arguments.beforeStartCue))
    , m_startCueURL(std::move(arguments.startCueURL))
    , m_endCueURL(std::move(arguments.endCueURL))
    , m_shouldMuteSystemOutput(arguments.shouldMuteSystemOutput)
    , m_onTranscription(std::move(arguments.onTranscription))
    , m_onCapturedAudio(std::move(arguments.onCapturedAudio))
    , m_onTimedTranscription(std::move(arguments.onTimedTranscription))
    , m_onRms(std::move(arguments.onRms))
    , m_onNoSpeechDetected(std::move(arguments.onNoSpeechDetected))
    , m_onFatalAudioFailure(std::move(arguments.onFatalAudioFailure))
    , m_isStartCancellationRequested(std::move(arguments.isStartCancellationRequested))
    , m_isGracefulStopRequested(std::move(arguments.isGracefulStopRequested))
{
}

// Tasks hold the runner weakly and end by themselves; leases stay claimed until an operation of
// the runner gives them back (see the header).
DictationRunner::~DictationRunner() = default;

void DictationRunner::emitAudioDiagnostic(
    std::string_view level, std::string_view event, std::optional<std::string> sessionID, AudioDiagnosticFields fields)
{
    auto elapsed = m_environment.clock->now(ClockKind::continuous) - m_diagnosticStartedAt;
    // Milliseconds with one decimal: 1,250,400,000 ns becomes "1250.4". It replaces any elapsedMs
    // the caller passed.
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", std::chrono::duration<double, std::milli>(elapsed).count());
    fields["elapsedMs"] = text;
    // An identifier from the caller wins; otherwise the event has none until a readiness report is
    // stored.
    if (!sessionID)
        sessionID = readinessSessionID();
    if (m_environment.diagnostics)
        m_environment.diagnostics(level, event, sessionID, fields);
    ActionSkillAudioDiagnostics::emit(level, event, m_traceID, sessionID, fields);
}

std::optional<std::string> DictationRunner::readinessSessionID() const
{
    if (m_readiness)
        return m_readiness->sessionID;
    return std::nullopt;
}

// The prefix starts each key, so "startCue" gives "startCueExists". The error_code overloads keep
// a missing or unreadable file from throwing: a missing one reports Exists "false" and Bytes
// "unknown".
AudioDiagnosticFields DictationRunner::cueMetadata(const std::optional<std::filesystem::path>& url, const std::string& prefix)
{
    if (!url)
        return { { prefix + "Configured", "false" } };
    std::error_code error;
    std::string bytes = "unknown";
    if (auto size = std::filesystem::file_size(*url, error); !error)
        bytes = std::to_string(size);
    bool exists = std::filesystem::exists(*url, error) && !error;
    return {
        { prefix + "Configured", "true" },
        { prefix + "Path", url->string() },
        { prefix + "Exists", exists ? "true" : "false" },
        { prefix + "Bytes", bytes },
    };
}

} // namespace orvek
