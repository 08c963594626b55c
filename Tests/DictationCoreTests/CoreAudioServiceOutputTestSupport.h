#pragma once

// The core audio service's output operations on the hardware model, in virtual time: one
// TestScheduler clock drives the retry task's sleeps, the synchronous sleeps of the output access
// (ramp pauses, read-back delays) and the journal lock wait, and stamps the model's read and write
// logs. Every output diagnostic is recorded with all its fields. The journal lives in a fresh
// folder per test; the logger's wall clock starts a day later in each test so that its one-minute
// de-duplication never spans two tests.

#include "DictationCore/AudioOutput/CoreAudioService.h"

#include "ActorTestCalls.h"
#include "Platform/Async/Enter.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TestScheduler.h"
#include "Platform/AudioHardware/AudioHardwareModel.h"
#include "Platform/Log/LogRecorder.h"
#include "RecoveryJournalTestSupport.h"
#include "SystemOutputTestSupport.h"
#include "TestSupport/FileContents.h"

#include <gtest/gtest.h>
#include <ostream>

namespace orvek {

// Reaches the service's ledger and its private pending-restore members. Owners only come from
// muting, which these tests do not use, so they are put into the ledger here.
struct CoreAudioServiceOutputTestAccess {
    static SystemOutputMuteRecoveryLedger& ledger(CoreAudioService& service) { return service.m_muteLedger; }
    static const std::set<std::string>& startupReplayUIDs(const CoreAudioService& service)
    {
        return service.m_startupReplayUIDs;
    }
    static std::int64_t activeCueWindowCount(const CoreAudioService& service)
    {
        return service.m_activeCueWindowCount;
    }
    static bool hasPendingRestoreTask(const CoreAudioService& service)
    {
        return service.m_pendingOutputRestoreTask != nullptr;
    }
    static void schedulePendingRestoreRetry(CoreAudioService& service)
    {
        service.schedulePendingOutputRestoreRetryIfNeeded();
    }
    static bool retryPendingOutputRestores(CoreAudioService& service)
    {
        return service.retryPendingOutputRestores();
    }
};

} // namespace orvek

namespace orvek::testing {

// One output diagnostic as emitOutputDiagnostic() reported it.
struct RecordedOutputDiagnostic {
    std::string level;
    std::string event;
    AudioDiagnosticFields fields;

    bool operator==(const RecordedOutputDiagnostic&) const = default;
};

inline void PrintTo(const RecordedOutputDiagnostic& diagnostic, std::ostream* out)
{
    *out << diagnostic.level << " " << diagnostic.event << " {";
    for (const auto& [key, value] : diagnostic.fields)
        *out << " " << key << "=" << value;
    *out << " }";
}

inline const AudioPropertyAddress deviceListAddress { platform::AudioSelector::devices, platform::AudioScope::global,
    platform::audioElementMain };

class CoreAudioServiceOutputTest : public ::testing::Test, public OutputPropertyAccess<CoreAudioServiceOutputTest> {
    friend struct OutputPropertyAccess<CoreAudioServiceOutputTest>;

protected:
    using Access = CoreAudioServiceOutputTestAccess;
    using PendingRecovery = CoreAudioService::PendingRecovery;

    static constexpr const char* speakersUID = "BuiltInSpeakerDevice";

    CoreAudioServiceOutputTest()
    {
        static int testNumber = 0;
        clock->setDate(platform::Date { 900'000'000.0 + 86400.0 * ++testNumber });
        platform::setDefaultSystemLog(log);
        speakers = model->addDevice({ .uid = speakersUID,
            .name = "Built-in Speakers",
            .outputStreams = { { 2, fourCC("spkr") } },
            .volume = 0.5f,
            .muted = false });
        model->setDefaultOutputDevice(speakers);
    }
    ~CoreAudioServiceOutputTest() override
    {
        service.reset();
        platform::setDefaultSystemLog(nullptr);
    }

    CoreAudioService::Environment environment()
    {
        auto advance = [clock = clock](std::chrono::microseconds duration) { clock->advance(duration); };
        CoreAudioService::Environment environment { model, model->serviceResolver(), clock, { clock, advance } };
        environment.outputSleep = advance;
        environment.outputDiagnostics
            = [diagnostics = diagnostics](std::string_view level, std::string_view event, const AudioDiagnosticFields& fields) {
                  diagnostics->push_back({ std::string(level), std::string(event), fields });
              };
        return environment;
    }

    // A new service on the journal. Creation reads no hardware; the logs start empty.
    CoreAudioService& makeService()
    {
        service = CoreAudioService::create(journal, environment());
        model->clearReads();
        model->clearWrites();
        return *service;
    }

    // The journal an earlier process left behind.
    void writeJournal(const std::vector<SystemOutputMuteRecoveryState>& states) const
    {
        SystemOutputMuteRecoveryLedger ledger;
        for (const auto& state : states)
            ledger.statesByUID.insert_or_assign(state.deviceUID, state);
        SystemOutputRecoveryJournalStore { journal }.persist(ledger);
    }
    void writeJournalText(const std::string& text) const
    {
        std::filesystem::create_directories(journal.parent_path());
        writeText(journal, text);
    }
    std::string journalText() const { return readText(journal); }
    // The UIDs the journal file lists.
    std::vector<std::string> journalUIDs() const
    {
        std::vector<std::string> uids;
        for (const auto& [uid, state] : SystemOutputRecoveryJournalStore { journal }.load().statesByUID)
            uids.push_back(uid);
        return uids;
    }
    // The UIDs in the service's ledger.
    std::vector<std::string> ledgerUIDs()
    {
        std::vector<std::string> uids;
        for (const auto& [uid, state] : Access::ledger(*service).statesByUID)
            uids.push_back(uid);
        return uids;
    }

    // The default output as successive reads of it report it (each entry one read).
    void scriptDefaultOutput(const std::vector<AudioObjectID>& devices)
    {
        std::vector<AudioHardwareModel::ScriptedRead> reads;
        for (auto device : devices)
            reads.push_back(AudioHardwareModel::ScriptedRead::of(std::uint32_t { device }));
        model->scriptReads(platform::audioSystemObject, defaultOutputAddress, reads);
    }

    // Puts a state into the service's ledger (in memory only, as a mute would before its journal
    // write reached the disk).
    void insertState(SystemOutputMuteRecoveryState state)
    {
        onActor([&](CoreAudioService& s) { Access::ledger(s).statesByUID.insert_or_assign(state.deviceUID, state); });
    }

    // Runs an actor member of the service to its end (rethrowing its error) and returns its value.
    template <typename T, typename Member> T call(Member member)
    {
        return orvek::testing::runActorMember<T>(scheduler, service, member);
    }
    // Runs a synchronous body on the service's strand.
    template <typename Body> void onActor(Body body)
    {
        orvek::testing::runOnActor(scheduler, service, body);
    }

    void beginCueWindow()
    {
        call<void>([](CoreAudioService& s) { return s.beginSystemOutputCueWindow(); });
    }
    void beginStandaloneCueWindow()
    {
        call<void>([](CoreAudioService& s) { return s.beginStandaloneSystemOutputCueWindow(); });
    }
    void endCueWindow(PendingRecovery pendingRecovery)
    {
        auto member = [pendingRecovery](CoreAudioService& s) { return s.endSystemOutputCueWindow(pendingRecovery); };
        call<void>(member);
    }
    SystemOutputRestoreOutcome restoreSystemVolume(const std::string& owner)
    {
        auto member = [owner = SystemOutputMuteOwner { owner }](
                          CoreAudioService& s) { return s.restoreSystemVolume(owner); };
        return call<SystemOutputRestoreOutcome>(member);
    }

    std::chrono::nanoseconds now() const { return clock->now(platform::ClockKind::continuous); }

    // Times (ms since `since`) of the data reads of one property.
    std::vector<double> readTimes(const AudioPropertyAddress& address, std::chrono::nanoseconds since) const
    {
        std::vector<double> times;
        for (const auto& read : model->reads()) {
            if (read.address == address)
                times.push_back(std::chrono::duration<double, std::milli>(read.time - since).count());
        }
        return times;
    }
    // The volumes written to a device, in order.
    std::vector<float> volumeWrites(AudioObjectID device) const
    {
        std::vector<float> volumes;
        for (const auto& write : model->writes()) {
            if (write.object == device && write.address == volumeAddress)
                volumes.push_back(std::get<float>(write.value));
        }
        return volumes;
    }

    std::vector<std::string> eventNames() const
    {
        std::vector<std::string> names;
        for (const auto& diagnostic : *diagnostics)
            names.push_back(diagnostic.event);
        return names;
    }
    std::vector<std::string> logLines() const { return recordedMessages(*log); }
    bool logged(const std::string& line) const { return hasRecordedMessage(*log, line); }

    // The ledger fields every event carries, and the device fields of the speakers.
    static AudioDiagnosticFields counts(int entries, int ownerless)
    {
        return { { "ledgerEntries", std::to_string(entries) },
            { "pendingOwnerlessRecoveries", std::to_string(ownerless) } };
    }
    AudioDiagnosticFields speakersFields() const
    {
        return { { "outputDeviceId", std::to_string(speakers) }, { "outputDeviceUid", speakersUID } };
    }

    platform::TestScheduler scheduler;
    std::shared_ptr<platform::ManualClock> clock = scheduler.clock();
    std::shared_ptr<platform::LogRecorder> log = std::make_shared<platform::LogRecorder>();
    std::shared_ptr<AudioHardwareModel> model = std::make_shared<AudioHardwareModel>(clock);
    TemporaryFolder folder;
    std::filesystem::path journal = folder.path() / "App Runtime" / "State" / "action_skill_output_recovery.json";
    std::shared_ptr<std::vector<RecordedOutputDiagnostic>> diagnostics
        = std::make_shared<std::vector<RecordedOutputDiagnostic>>();
    std::shared_ptr<CoreAudioService> service;
    AudioObjectID speakers = 0;
};

// A saved state as the journal stores it (no owners).
inline SystemOutputMuteRecoveryState savedState(
    std::string uid, SystemOutputMuteRecovery recovery, AudioObjectID lastKnownDeviceID = 0)
{
    return { std::move(uid), lastKnownDeviceID, recovery, {} };
}

// Fields of several sets, later keys replacing earlier ones.
inline AudioDiagnosticFields fieldsOf(std::initializer_list<AudioDiagnosticFields> sets)
{
    AudioDiagnosticFields merged;
    for (const auto& set : sets) {
        for (const auto& [key, value] : set)
            merged[key] = value;
    }
    return merged;
}

} // namespace orvek::testing
