/*
 * Checks the in-memory ledger that remembers, per output device, the sound setting to put back and
 * which owners still need the device muted. States are keyed by device UID, so inserts for one UID
 * merge into a single state whose owner set grows. Releasing owners only shrinks that set; a state
 * becomes eligible for restore once its set is empty. Every test builds its own ledger, so no
 * state passes between them.
 */
#include <gtest/gtest.h>

#include "DictationCore/AudioOutput/SystemOutputMuteRecoveryLedger.h"

using namespace orvek;

namespace {

const SystemOutputMuteOwner runnerA { "session:A" };
const SystemOutputMuteOwner runnerB { "session:B" };
const SystemOutputDeviceIdentity ledgerSpeakers { 74, "speakers-uid" };
const SystemOutputDeviceIdentity headset { 90, "headset-uid" };

// Keeps the order of its input, so comparing the result with a literal list also checks the
// sorting.
std::vector<std::string> uidsOf(const std::vector<SystemOutputMuteRecoveryState>& states)
{
    std::vector<std::string> uids;
    for (const auto& state : states)
        uids.push_back(state.deviceUID);
    return uids;
}

} // namespace

TEST(SystemOutputMuteRecoveryLedgerTest, AcquireNeedsAStateAndInsertKeepsTheFirstSavedValue)
{
    SystemOutputMuteRecoveryLedger ledger;
    // With no saved value there is nothing to share, so the call yields nullopt and must not leave
    // an empty entry in the map.
    EXPECT_EQ(ledger.acquire(runnerA, ledgerSpeakers), std::nullopt);
    EXPECT_TRUE(ledger.statesByUID.empty());

    auto first = ledger.insert(ledgerSpeakers, SystemOutputMuteRecovery::volume(0.3f), runnerA);
    EXPECT_EQ(first,
        (SystemOutputMuteRecoveryState { "speakers-uid", 74, SystemOutputMuteRecovery::volume(0.3f), { runnerA } }));

    // The device came back under a recycled number; a second owner mutes it with another value.
    auto second = ledger.insert({ 75, "speakers-uid" }, SystemOutputMuteRecovery::mute(true), runnerB);
    // The newest device number, 75, replaces 74, but the saved value stays at volume 0.3. The
    // second owner's value was read when the device was already altered for the first, so storing
    // it would lose the setting to restore.
    EXPECT_EQ(second,
        (SystemOutputMuteRecoveryState {
            "speakers-uid", 75, SystemOutputMuteRecovery::volume(0.3f), { runnerA, runnerB } }));
    EXPECT_EQ(ledger.statesByUID.size(), 1u);
    EXPECT_EQ(ledger.statesByUID.at("speakers-uid"), second);
}

TEST(SystemOutputMuteRecoveryLedgerTest, ReleasingOwnersNeverDeletesStates)
{
    SystemOutputMuteRecoveryLedger ledger;
    ledger.insert(ledgerSpeakers, SystemOutputMuteRecovery::volumeAndMute(0.5f, false), runnerA);
    ledger.insert(headset, SystemOutputMuteRecovery::mute(false), runnerA);
    ledger.insert(headset, SystemOutputMuteRecovery::mute(true), runnerB);

    // Releasing an unknown UID does nothing; an entry created by mistake would show up in the list
    // of UIDs checked at the end.
    ledger.release(runnerB, "unknown-uid");
    ledger.release(runnerA, "headset-uid");
    EXPECT_EQ(ledger.statesByUID.at("headset-uid").owners, (std::unordered_set { runnerB }));
    EXPECT_EQ(ledger.statesByUID.at("speakers-uid").owners, (std::unordered_set { runnerA }));
    EXPECT_TRUE(ledger.contains(runnerA));

    // Without a UID the owner is dropped from all its devices. The speakers then have no owner,
    // while runnerB still holds the headset, so only the speakers are eligible.
    ledger.release(runnerA);
    EXPECT_FALSE(ledger.contains(runnerA));
    EXPECT_TRUE(ledger.hasActiveOwners());
    EXPECT_EQ(uidsOf(ledger.statesEligibleForRestore()), std::vector<std::string> { "speakers-uid" });

    ledger.releaseAllOwners();
    EXPECT_FALSE(ledger.hasActiveOwners());
    EXPECT_EQ(uidsOf(ledger.states()), (std::vector<std::string> { "headset-uid", "speakers-uid" }));
    EXPECT_EQ(uidsOf(ledger.statesEligibleForRestore()), uidsOf(ledger.states()));
}

TEST(SystemOutputMuteRecoveryLedgerTest, StatesSortByPlainCaseSensitiveUID)
{
    SystemOutputMuteRecoveryLedger ledger;
    // Plain byte order puts capitals before small letters and "A10" before "A9", because '1' sorts
    // before '9'. All five share device number 1 yet stay separate, since only the UID is the key.
    for (const char* uid : { "b", "B", "a", "A10", "A9" })
        ledger.insert({ 1, uid }, SystemOutputMuteRecovery::mute(false), runnerA);
    EXPECT_EQ(uidsOf(ledger.states()), (std::vector<std::string> { "A10", "A9", "B", "a", "b" }));
}

TEST(SystemOutputMuteRecoveryLedgerTest, FastStopSplitsSharedAndUnsharedDevices)
{
    SystemOutputMuteRecoveryLedger ledger;
    ledger.insert(ledgerSpeakers, SystemOutputMuteRecovery::volume(0.8f), runnerA);
    ledger.insert(headset, SystemOutputMuteRecovery::volume(0.2f), runnerA);
    ledger.insert(headset, SystemOutputMuteRecovery::volume(0.9f), runnerB);
    auto before = ledger;

    // An owner that holds nothing gets an empty plan and changes nothing.
    auto empty = ledger.beginFastStopRestore({ "session:none" });
    EXPECT_TRUE(empty.statesToRestore.empty());
    EXPECT_TRUE(empty.blockedDeviceUIDs.empty());
    EXPECT_EQ(ledger, before);

    auto plan = ledger.beginFastStopRestore(runnerA);
    ASSERT_EQ(plan.statesToRestore.size(), 1u);
    // The planned state already has an empty owner set, because runnerA is removed before the
    // state is copied into the plan.
    EXPECT_EQ(plan.statesToRestore[0],
        (SystemOutputMuteRecoveryState { "speakers-uid", 74, SystemOutputMuteRecovery::volume(0.8f), {} }));
    EXPECT_EQ(plan.blockedDeviceUIDs, std::vector<std::string> { "headset-uid" });
    // Covers both lists in sorted order: runnerA let go of the blocked headset as well as the
    // restorable speakers.
    EXPECT_EQ(plan.releasedDeviceUIDs(), (std::vector<std::string> { "headset-uid", "speakers-uid" }));
    EXPECT_FALSE(ledger.contains(runnerA));
    EXPECT_EQ(ledger.statesByUID.at("headset-uid").owners, (std::unordered_set { runnerB }));
    // Planning deletes nothing, so the saved speaker volume is still in the ledger after the plan
    // is handed out.
    EXPECT_EQ(ledger.statesByUID.size(), 2u);
}

TEST(SystemOutputMuteRecoveryLedgerTest, RecordsCompareByValue)
{
    // A missing mute value is not the same as a saved mute of false, even when the volumes match.
    EXPECT_NE(SystemOutputMuteRecovery::volume(0.5f), SystemOutputMuteRecovery::volumeAndMute(0.5f, false));
    EXPECT_NE(SystemOutputMuteRecovery::mute(true), SystemOutputMuteRecovery::mute(false));
    EXPECT_EQ(std::hash<SystemOutputMuteOwner> {}(runnerA), std::hash<std::string> {}("session:A"));
    EXPECT_NE(ledgerSpeakers, (SystemOutputDeviceIdentity { 74, "other" }));
    // Equal values must hash alike, or lookups in unordered containers would miss them.
    EXPECT_EQ(std::hash<SystemOutputDeviceIdentity> {}(ledgerSpeakers),
        std::hash<SystemOutputDeviceIdentity> {}({ 74, "speakers-uid" }));
    EXPECT_NE((SystemOutputRecoveryStabilityResult { true, 3, 3, 200000 }),
        (SystemOutputRecoveryStabilityResult { true, 3, 3, 100000 }));
}
