#pragma once

// The core audio service's muting and fast stop restore on the hardware model, in virtual time:
// the output fixture of the other output tests, plus calls of the muting members, a hook into the
// service's synchronous sleeps (so a test can act in the middle of an operation) and a count of the
// journal's writes.

#include "CoreAudioServiceOutputTestSupport.h"

#include <cerrno>
#include <limits.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace orvek {

struct CoreAudioServiceMutingTestAccess {
    static bool readOnlyCommitConditionIsMet(const SystemOutputRecoveryStabilityResult& stability)
    {
        return CoreAudioService::readOnlyCommitConditionIsMet(stability);
    }
};

} // namespace orvek

namespace orvek::testing {

// Counts the complete journal writes: every write moves a finished temporary file onto the journal.
class JournalWriteCounter {
public:
    explicit JournalWriteCounter(const std::filesystem::path& journal)
        : m_name(journal.filename().string())
        , m_descriptor(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_descriptor < 0
            || ::inotify_add_watch(m_descriptor, journal.parent_path().c_str(), IN_MOVED_TO) < 0)
            throw std::runtime_error("cannot watch the journal folder");
    }
    ~JournalWriteCounter() { ::close(m_descriptor); }
    JournalWriteCounter(const JournalWriteCounter&) = delete;
    JournalWriteCounter& operator=(const JournalWriteCounter&) = delete;

    // Writes since the last call.
    int take()
    {
        int count = 0;
        alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
        for (;;) {
            auto length = ::read(m_descriptor, buffer, sizeof buffer);
            if (length <= 0)
                return count;
            for (char* at = buffer; at < buffer + length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if (event->len > 0 && m_name == event->name)
                    ++count;
                at += sizeof(inotify_event) + event->len;
            }
        }
    }

private:
    std::string m_name;
    int m_descriptor;
};

class CoreAudioServiceMutingFixture : public CoreAudioServiceOutputTest {
protected:
    using Reapply = CoreAudioService::ExistingLeaseReapply;
    using Recovery = SystemOutputMuteRecovery;
    using Kind = CoreAudioError::Kind;

    static constexpr const char* airPlayUID = "AirPlayDevice";

    // A service whose synchronous sleeps call sleepHook (when set) before time moves on.
    CoreAudioService& makeHookedService()
    {
        auto hooked = environment();
        hooked.outputSleep = [clock = clock, hook = sleepHook](std::chrono::microseconds duration) {
            if (*hook)
                (*hook)();
            clock->advance(duration);
        };
        service = CoreAudioService::create(journal, hooked);
        model->clearReads();
        model->clearWrites();
        return *service;
    }

    AudioObjectID addOutput(const std::string& uid, std::optional<float> volume = 0.5f,
        std::optional<bool> muted = false, platform::FourCharCode terminal = fourCC("spkr"))
    {
        return model->addDevice({ .uid = uid,
            .name = uid,
            .outputStreams = { { 2, terminal } },
            .volume = volume,
            .muted = muted });
    }

    bool mute(const std::string& owner, Reapply reapply = Reapply::whenNotSilent)
    {
        auto member = [owner = SystemOutputMuteOwner { owner }, reapply](
                          CoreAudioService& s) { return s.muteSystemOutput(owner, reapply); };
        return call<bool>(member);
    }
    bool prepareBaseline()
    {
        return call<bool>([](CoreAudioService& s) { return s.prepareSystemOutputRecoveryBaseline(); });
    }
    SystemOutputRestoreOutcome fastRestore(const std::string& owner)
    {
        auto member = [owner = SystemOutputMuteOwner { owner }](
                          CoreAudioService& s) { return s.restoreAllOwnedSystemOutputsForCue(owner); };
        return call<SystemOutputRestoreOutcome>(member);
    }
    SystemOutputRestoreOutcome commit()
    {
        return call<SystemOutputRestoreOutcome>(
            [](CoreAudioService& s) { return s.finalizeFastRestoredSystemOutputsWithoutHALWrites(); });
    }

    std::unordered_set<SystemOutputMuteOwner> ownersOf(const std::string& uid)
    {
        return Access::ledger(*service).statesByUID.at(uid).owners;
    }
    static std::unordered_set<SystemOutputMuteOwner> owners(std::initializer_list<const char*> names)
    {
        std::unordered_set<SystemOutputMuteOwner> set;
        for (const auto* name : names)
            set.insert(SystemOutputMuteOwner { name });
        return set;
    }
    SystemOutputMuteRecovery journalRecovery(const std::string& uid) const
    {
        return SystemOutputRecoveryJournalStore { journal }.load().statesByUID.at(uid).recovery;
    }

    // The diagnostics of one event, in order.
    std::vector<RecordedOutputDiagnostic> diagnosticsNamed(const std::string& event) const
    {
        std::vector<RecordedOutputDiagnostic> found;
        for (const auto& diagnostic : *diagnostics) {
            if (diagnostic.event == event)
                found.push_back(diagnostic);
        }
        return found;
    }
    // The one diagnostic of an event (an empty record, with a test failure, when there is not one).
    RecordedOutputDiagnostic only(const std::string& event) const
    {
        auto found = diagnosticsNamed(event);
        EXPECT_EQ(found.size(), 1u) << event;
        return found.empty() ? RecordedOutputDiagnostic {} : found.front();
    }
    AudioDiagnosticFields deviceFields(AudioObjectID device, const std::string& uid) const
    {
        return { { "outputDeviceId", std::to_string(device) }, { "outputDeviceUid", uid } };
    }

    std::shared_ptr<std::function<void()>> sleepHook = std::make_shared<std::function<void()>>();
};

} // namespace orvek::testing
