/*
 * Checks how the recovery journal is written to disk and read back, with a temporary folder for
 * each test. Ledgers built in memory go through persist into a JSON file, and load turns that
 * file, or text a test has put there directly, into a ledger or an error. Loading has two stages
 * with separate error types: decoding reports a JsonError, and only a fully decoded file is then
 * judged by its version and entries, which reports a journal error. The folder around the journal
 * is checked too, because a write goes through a temporary file that must not remain.
 */
#include "DictationCore/AudioOutput/SystemOutputRecoveryJournalStore.h"

#include "DictationCore/AudioOutput/SystemOutputRecoveryJournalError.h"
#include "Platform/Files/CocoaError.h"
#include "Platform/Json/JsonError.h"
#include "RecoveryJournalTestSupport.h"
#include "SupportCore/OrvekApplicationSupport.h"
#include "TestSupport/FileContents.h"

#include <gtest/gtest.h>
#include <limits>
#include <sys/stat.h>

using namespace orvek;
using orvek::testing::listing;
using orvek::testing::readText;
using orvek::testing::TemporaryFolder;
using orvek::testing::writeText;

namespace fs = std::filesystem;

namespace {

// Owners default to none, which is the form load returns, so an expected ledger can be written
// without them.
SystemOutputMuteRecoveryState state(std::string uid, std::uint32_t deviceID,
    SystemOutputMuteRecovery recovery, std::unordered_set<SystemOutputMuteOwner> owners = {})
{
    return { std::move(uid), deviceID, recovery, std::move(owners) };
}

// Keys each state by its own device UID. The UIDs passed in have to differ, because emplace keeps
// the first entry for a key and drops a later one without a word.
SystemOutputMuteRecoveryLedger ledgerOf(std::vector<SystemOutputMuteRecoveryState> states)
{
    SystemOutputMuteRecoveryLedger ledger;
    // The key is copied out of the state before the state is moved into the map: std::move is only
    // a cast, and the pair builds its key before its value.
    for (auto& s : states)
        ledger.statesByUID.emplace(s.deviceUID, std::move(s));
    return ledger;
}

// The members are initialised in this order and need it: the journal path is built from the
// folder, and the store from the path. The two folders in between are not created here, so persist
// has to make them, and a test that writes the file directly must create them first.
struct JournalStoreTest : ::testing::Test {
    TemporaryFolder folder;
    fs::path journal = folder.path() / "App Runtime" / "State" / "action_skill_output_recovery.json";
    SystemOutputRecoveryJournalStore store { journal };
};

} // namespace

using SystemOutputRecoveryJournalStoreTest = JournalStoreTest;

TEST_F(SystemOutputRecoveryJournalStoreTest, PersistWritesTheCanonicalBytesAndLoadsBackOwnerlessStates)
{
    const SystemOutputMuteOwner runner { "session:1" };
    // The states cover volume, mute and both together, at the ends of their ranges: volumes 0 and
    // 1, device IDs 0 and 4294967295, the largest 32-bit number. One UID contains a slash, and two
    // of the states have owners.
    auto ledger = ledgerOf({
        state("usb-dock", 0, SystemOutputMuteRecovery::volume(0.0f)),
        state("USB-Headset", 91, SystemOutputMuteRecovery::volumeAndMute(1.0f, true), { runner }),
        state("HDMI-1", 4294967295u, SystemOutputMuteRecovery::mute(false)),
        state("BuiltIn/Speakers", 74, SystemOutputMuteRecovery::volume(0.3f), { runner, { "session:2" } }),
    });

    store.persist(ledger);
    // The comparison is byte for byte, so a change in key order, number format or spacing fails
    // here even if the file would still load.
    EXPECT_EQ(readText(journal), readText(fs::path(ORVEK_FIXTURES_DIR) / "output_recovery_journal.json"));
    struct stat info { };
    ASSERT_EQ(::stat(journal.c_str(), &info), 0);
    // The mask drops the file type but keeps setuid, setgid and sticky along with the permissions,
    // so the mode has to be exactly read and write for the owner.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // Only the journal remains in its folder: the temporary file became the journal.
    EXPECT_EQ(
        listing(journal.parent_path()), std::vector<std::string> { "action_skill_output_recovery.json" });

    // Owners are not stored; the 0.3 read back is the same 32-bit float.
    auto loaded = store.load();
    // Two states were built with owners, one and two of them, while the loaded ones have none, so
    // the original is stripped before the two are compared.
    ledger.releaseAllOwners();
    EXPECT_EQ(loaded, ledger);
    // Compared with EXPECT_EQ and not a tolerance, so the decimal text in the file must bring back
    // the identical float.
    EXPECT_EQ(
        std::get<SystemOutputMuteRecovery::Volume>(loaded.statesByUID.at("BuiltIn/Speakers").recovery.value)
            .volume,
        0.3f);
    EXPECT_EQ(loaded.statesEligibleForRestore().size(), 4u);

    // An empty ledger replaces the journal with an empty one; the file stays.
    store.persist(SystemOutputMuteRecoveryLedger {});
    // Pins the exact text of an empty journal: no spaces, the entries key before the version key,
    // and version 2 as the one that is written.
    EXPECT_EQ(readText(journal), R"({"entries":[],"version":2})");
    EXPECT_EQ(store.load(), SystemOutputMuteRecoveryLedger {});
}

TEST_F(SystemOutputRecoveryJournalStoreTest, DefaultURLLiesUnderTheApplicationSupportRoot)
{
    // The expected root is worked out from the same user directories and environment as the
    // running process, so the test holds wherever it runs.
    auto root = OrvekApplicationSupport::rootURL(
        platform::SystemUserDirectories::shared(), platform::processEnvironment());
    EXPECT_EQ(SystemOutputRecoveryJournalStore::defaultURL(),
        root / "App Runtime" / "State" / "action_skill_output_recovery.json");
    // Compares addresses and not paths: both calls must return a reference to one and the same
    // object.
    EXPECT_EQ(
        &SystemOutputRecoveryJournalStore::defaultURL(), &SystemOutputRecoveryJournalStore::defaultURL());
}

TEST_F(SystemOutputRecoveryJournalStoreTest, NoFileLoadsAsAnEmptyLedgerAndCreatesNothing)
{
    EXPECT_EQ(store.load(), SystemOutputMuteRecoveryLedger {});
    // Two levels up is the outermost folder the store would have to create, so its absence also
    // rules out the inner folder and the file.
    EXPECT_FALSE(fs::exists(journal.parent_path().parent_path()));
}

TEST_F(SystemOutputRecoveryJournalStoreTest, LoadValidatesEveryEntry)
{
    using Kind = SystemOutputRecoveryJournalError::Kind;
    struct Case {
        const char* contents;
        std::optional<Kind> kind; // nothing: the file loads
        const char* description;
    };
    // Versions 0 and 3 lie just outside the accepted 1 and 2, and the combined method is rejected
    // in version 1 even with both values present. A null value counts as absent: it is harmless
    // for the volume of a mute entry but makes the entry invalid for its own savedMuted. Unknown
    // keys are ignored. 1.0000001 is chosen because it is still above 1 as a 32-bit float, where
    // it becomes about 1.00000012.
    const Case cases[] = {
        { R"({"entries":[],"version":2})", {}, "" },
        { R"({"version":1,"entries":[{"deviceUID":"A","lastKnownDeviceID":3,"method":"volume","savedVolume":1.0,"note":"x"}]})",
            {}, "" },
        { R"({"entries":[{"deviceUID":"A","lastKnownDeviceID":3,"method":"mute","savedMuted":true,"savedVolume":null}],"version":2})",
            {}, "" },
        { R"({"entries":[],"version":0})", Kind::unsupportedVersion,
            "Unsupported output recovery journal version 0." },
        { R"({"entries":[],"version":3})", Kind::unsupportedVersion,
            "Unsupported output recovery journal version 3." },
        { R"({"entries":[{"deviceUID":"A","lastKnownDeviceID":3,"method":"volume_and_mute","savedVolume":0.5,"savedMuted":true}],"version":1})",
            Kind::invalidEntry,
            "Invalid output recovery journal entry: invalid volume+mute recovery for UID A." },
        { R"({"entries":[{"deviceUID":"A","lastKnownDeviceID":3,"method":"volume_and_mute","savedVolume":0.5}],"version":2})",
            Kind::invalidEntry,
            "Invalid output recovery journal entry: invalid volume+mute recovery for UID A." },
        { R"({"entries":[{"deviceUID":"A","lastKnownDeviceID":3,"method":"volume","savedVolume":1.0000001}],"version":2})",
            Kind::invalidEntry, "Invalid output recovery journal entry: invalid volume recovery for UID A." },
        { R"({"entries":[{"deviceUID":"A","lastKnownDeviceID":3,"method":"volume","savedVolume":-0.1}],"version":2})",
            Kind::invalidEntry, "Invalid output recovery journal entry: invalid volume recovery for UID A." },
        { R"({"entries":[{"deviceUID":"A","lastKnownDeviceID":3,"method":"volume","savedVolume":0.5,"savedMuted":false}],"version":2})",
            Kind::invalidEntry, "Invalid output recovery journal entry: invalid volume recovery for UID A." },
        { R"({"entries":[{"deviceUID":"A","lastKnownDeviceID":3,"method":"volume"}],"version":2})",
            Kind::invalidEntry, "Invalid output recovery journal entry: invalid volume recovery for UID A." },
        { R"({"entries":[{"deviceUID":"A","lastKnownDeviceID":3,"method":"mute","savedMuted":true,"savedVolume":0.5}],"version":2})",
            Kind::invalidEntry, "Invalid output recovery journal entry: invalid mute recovery for UID A." },
        { R"({"entries":[{"deviceUID":"A","lastKnownDeviceID":3,"method":"mute","savedMuted":null}],"version":2})",
            Kind::invalidEntry, "Invalid output recovery journal entry: invalid mute recovery for UID A." },
        // The duplicate is found before the second entry's own fault.
        { R"({"entries":[{"deviceUID":"A","lastKnownDeviceID":3,"method":"mute","savedMuted":true},{"deviceUID":"A","lastKnownDeviceID":3,"method":"volume"}],"version":2})",
            Kind::invalidEntry, "Invalid output recovery journal entry: duplicate device UID A." },
        { R"({"entries":[{"deviceUID":"","lastKnownDeviceID":3,"method":"mute","savedMuted":true},{"deviceUID":"","lastKnownDeviceID":3,"method":"mute","savedMuted":true}],"version":2})",
            Kind::invalidEntry, "Invalid output recovery journal entry: empty device UID." },
        // A valid first entry does not survive a later invalid one.
        { R"({"entries":[{"deviceUID":"A","lastKnownDeviceID":3,"method":"mute","savedMuted":true},{"deviceUID":"B","lastKnownDeviceID":3,"method":"mute"}],"version":2})",
            Kind::invalidEntry, "Invalid output recovery journal entry: invalid mute recovery for UID B." },
    };
    fs::create_directories(journal.parent_path());
    for (const auto& c : cases) {
        writeText(journal, c.contents);
        // These cases only show that the file is accepted; the values that come out of a load are
        // compared after the loop.
        if (!c.kind) {
            EXPECT_NO_THROW((void)store.load()) << c.contents;
            continue;
        }
        try {
            (void)store.load();
            // Reached only when load returns normally. An exception of another type is not caught
            // here and fails the test by itself.
            ADD_FAILURE() << "loaded: " << c.contents;
        } catch (const SystemOutputRecoveryJournalError& error) {
            EXPECT_EQ(error.kind(), *c.kind) << c.contents;
            EXPECT_STREQ(error.what(), c.description) << c.contents;
        }
        // A rejected journal must stay on disk unchanged, so load may neither delete nor rewrite
        // it.
        EXPECT_EQ(readText(journal), c.contents);
    }

    // A version 1 file still loads in full, and the whole number 1 is accepted as the volume 1.0.
    writeText(journal,
        R"({"entries":[{"deviceUID":"A","lastKnownDeviceID":3,"method":"volume","savedVolume":1},{"deviceUID":"B","lastKnownDeviceID":4,"method":"mute","savedMuted":false}],"version":1})");
    EXPECT_EQ(store.load(),
        ledgerOf({ state("A", 3, SystemOutputMuteRecovery::volume(1.0f)),
            state("B", 4, SystemOutputMuteRecovery::mute(false)) }));
}

TEST_F(SystemOutputRecoveryJournalStoreTest, ReadAndDecodingErrorsReachTheCallerUnwrapped)
{
    using Kind = platform::JsonError::Kind;
    struct Case {
        const char* contents;
        Kind kind;
    };
    // Wrong JSON types, missing keys and an unknown method name fail here, before the rules for
    // entries apply. 4294967296 is one more than the largest 32-bit ID and counts as a type
    // mismatch, as does -1. In the last case both the version and the first entry would be refused
    // later, yet the missing method of the second entry is what gets reported.
    const Case cases[] = {
        { "not json", Kind::dataCorrupted },
        { R"([])", Kind::typeMismatch },
        { R"({"version":2})", Kind::keyNotFound },
        { R"({"entries":[],"version":"2"})", Kind::typeMismatch },
        { R"({"entries":[{"deviceUID":"A","lastKnownDeviceID":3,"method":"volumeAndMute","savedVolume":0.5,"savedMuted":true}],"version":2})",
            Kind::dataCorrupted },
        { R"({"entries":[{"deviceUID":"A","lastKnownDeviceID":-1,"method":"mute","savedMuted":true}],"version":2})",
            Kind::typeMismatch },
        { R"({"entries":[{"deviceUID":"A","lastKnownDeviceID":4294967296,"method":"mute","savedMuted":true}],"version":2})",
            Kind::typeMismatch },
        { R"({"entries":[{"deviceUID":"A","lastKnownDeviceID":3,"method":"mute","savedMuted":"yes"}],"version":2})",
            Kind::typeMismatch },
        // The whole file is decoded before any entry is judged.
        { R"({"entries":[{"deviceUID":"A","lastKnownDeviceID":3,"method":"mute"},{"deviceUID":"B","lastKnownDeviceID":3}],"version":9})",
            Kind::keyNotFound },
    };
    fs::create_directories(journal.parent_path());
    for (const auto& c : cases) {
        writeText(journal, c.contents);
        try {
            (void)store.load();
            ADD_FAILURE() << "loaded: " << c.contents;
        } catch (const platform::JsonError& error) {
            EXPECT_EQ(error.kind, c.kind) << c.contents << ": " << error.detail;
        }
    }

    // A folder where the journal belongs exists but cannot be read as a file.
    fs::remove(journal);
    // The file of the last case has to be removed first, since a folder cannot be created at a
    // path that a file occupies.
    fs::create_directory(journal);
    EXPECT_THROW((void)store.load(), platform::CocoaError);
}

TEST_F(SystemOutputRecoveryJournalStoreTest, AFailedWriteKeepsThePreviousJournalAndLeavesNoTemporaryFile)
{
    auto ledger = ledgerOf({ state("A", 1, SystemOutputMuteRecovery::mute(true)) });
    store.persist(ledger);
    auto before = readText(journal);

    // A volume JSON cannot hold fails while encoding, before anything is written.
    auto broken = ledgerOf(
        { state("A", 1, SystemOutputMuteRecovery::volume(std::numeric_limits<float>::quiet_NaN())) });
    EXPECT_THROW(store.persist(broken), platform::JsonError);
    EXPECT_EQ(readText(journal), before);

    // A folder in the journal's place makes the rename fail; the temporary file goes away.
    SystemOutputRecoveryJournalStore blocked { journal.parent_path() / "occupied" };
    // Creates the folder at the journal's own path, with a child inside so that it is not empty
    // either.
    fs::create_directories(blocked.url / "inside");
    try {
        blocked.persist(ledger);
        ADD_FAILURE() << "persisted onto a folder";
    } catch (const SystemOutputRecoveryJournalError& error) {
        EXPECT_EQ(error.kind(), SystemOutputRecoveryJournalError::Kind::posix);
        // The operation names the step that failed and the code carries its errno; renaming a file
        // onto a folder gives EISDIR.
        EXPECT_EQ(error.operation(), "committing recovery journal");
        EXPECT_EQ(error.code(), EISDIR);
    }
    // The blocked store shares its parent folder with the first journal, so a leftover temporary
    // file would show up as a third name.
    EXPECT_EQ(listing(journal.parent_path()),
        (std::vector<std::string> { "action_skill_output_recovery.json", "occupied" }));
    EXPECT_EQ(readText(journal), before);

    // A file where the journal's folder belongs: the folder error is passed on as it is.
    writeText(folder.path() / "plain", "x");
    // No folder can be made or used below a regular file, so persist fails before it has a place
    // to write to.
    EXPECT_THROW(
        (SystemOutputRecoveryJournalStore { folder.path() / "plain" / "journal.json" }.persist(ledger)),
        platform::CocoaError);
}
