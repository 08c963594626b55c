/*
 * Checks a permission store kept in a JSON file: how its text becomes records and grants, how a
 * scripted request is answered over time, and how change tokens notice postings and writes. Each
 * test has its own temporary folder, and an open store follows the file, so text written by the
 * test or by a child process shows in the next read. Delayed answers move only when a test
 * advances its scheduler. The last test puts the microphone and accessibility views over one
 * shared store.
 */
#include "Platform/Permissions/PermissionStore.h"

#include "Platform/Async/TestScheduler.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Permissions/AccessibilityTrust.h"
#include "Platform/Permissions/MicrophoneAuthorization.h"
#include "TestSupport/ChildProcess.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace orvek::platform;
using namespace std::chrono_literals;
using orvek::testing::runInChild;
using orvek::testing::TemporaryDirectory;

namespace {

class PermissionStoreTest : public ::testing::Test {
protected:
    // The "Native" folder is not there at first. Writing through the store works without it, but
    // registering for changes needs it, so the token test calls writeText before it registers.
    std::filesystem::path file() const { return temp.path() / "Native" / "permissions.json"; }
    void writeText(const std::string& text)
    {
        files::createDirectory(file().parent_path(), files::IntermediateDirectories::create);
        files::writeFile(file(), text, files::WriteOption::atomic);
    }
    // What a fresh process reads from the same file.
    std::string freshRecord(StoredPermission kind)
    {
        // The path is copied into a local so that the lambda holds a value of its own and not the
        // fixture. The record comes back from the child as one string, for example "1 restricted"
        // for database 1 and status "restricted".
        auto path = file();
        return runInChild([path, kind] {
            auto record = PermissionStore::file(path)->record(kind);
            return std::to_string(record.database) + " " + record.status;
        });
    }

    TemporaryDirectory temp;
};

// Both fields say undecided here, because the kinds look at different ones: documents goes by
// database 2, the microphone by its status word. An answer then moves database to 0 for a grant or
// 1 for a denial.
StoredPermissionRecord undecided(PermissionRequestScript script)
{
    return { 2, "not-determined", script };
}

} // namespace

TEST_F(PermissionStoreTest, AMissingOrDamagedFileReadsAsTheDefaults)
{
    // Opened before the file exists and used for the whole test, so each later read has to look at
    // the file again and not at what was found on opening.
    auto store = PermissionStore::file(file());
    const auto defaults = PermissionStoreContents::grantedDefaults();
    EXPECT_EQ(store->contents(), defaults);
    for (auto kind : allStoredPermissions)
        EXPECT_TRUE(store->isGranted(kind)) << toString(kind);

    // One bad value spoils the whole file, not just its own key. 1e99 is a number but fits no
    // integer, and the last text is well-formed JSON that is two bytes over the size limit.
    const std::vector<std::string> damaged {
        "not json",
        "[]",
        R"({"databaseAvailable": 1})",
        R"({"microphone": {"database": "0"}})",
        R"({"microphone": {"database": 1e99}})",
        R"({"documents": {"request": "maybe"}})",
        R"({"accessibility": {"requestDelay": -1}})",
        R"({"screenRecording": []})",
        std::string(PermissionStore::maximumFileSize, ' ') + "{}",
    };
    for (const auto& text : damaged) {
        writeText(text);
        EXPECT_EQ(store->contents(), defaults) << text.substr(0, 60);
    }

    // A partial file changes only what it names; unknown keys are ignored.
    writeText(R"({"microphone": {"status": "denied"}, "documents": {"database": 1}, "later": true})");
    // The microphone's database stays at its default 0 although its status is now "denied": fields
    // of one record are defaulted one by one. For documents, database 1 alone takes the grant
    // away.
    auto contents = store->contents();
    EXPECT_EQ(contents.record(StoredPermission::microphone).status, "denied");
    EXPECT_EQ(contents.record(StoredPermission::microphone).database, 0);
    EXPECT_FALSE(store->isGranted(StoredPermission::documents));
    EXPECT_TRUE(contents.databaseAvailable);
}

TEST_F(PermissionStoreTest, ChangesReachEveryProcessAndStaleViewsKeepTheirAnswers)
{
    auto store = PermissionStore::file(file());
    // The callback edits the whole contents, so the availability flag and the microphone record
    // change in one update.
    store->update([](PermissionStoreContents& contents) {
        contents.databaseAvailable = false;
        contents.record(StoredPermission::microphone) = { 1, "restricted", { PermissionRequestScript::Answer::never, 1500ms } };
    });
    EXPECT_EQ(freshRecord(StoredPermission::microphone), "1 restricted");
    // The file holds exactly what was written.
    auto reread = PermissionStore::file(file())->contents();
    EXPECT_FALSE(reread.databaseAvailable);
    EXPECT_EQ(reread.record(StoredPermission::microphone).request.delay, 1500ms);
    EXPECT_EQ(reread, store->contents());

    // The order matters. The view goes stale while the answer is still no, so the grant that
    // follows reaches the file, where a fresh process reads "0 granted", but not this store's own
    // isGranted.
    store->setGranted(StoredPermission::screenRecording, false);
    store->setStale(StoredPermission::screenRecording, true);
    store->setGranted(StoredPermission::screenRecording, true);
    EXPECT_FALSE(store->isGranted(StoredPermission::screenRecording));
    EXPECT_EQ(freshRecord(StoredPermission::screenRecording), "0 granted");
    // Only the stale kind is frozen.
    store->setGranted(StoredPermission::accessibility, false);
    EXPECT_FALSE(store->isGranted(StoredPermission::accessibility));
    // Ending the staleness is enough to show the grant made meanwhile; it need not be given again.
    store->setStale(StoredPermission::screenRecording, false);
    EXPECT_TRUE(store->isGranted(StoredPermission::screenRecording));
}

TEST_F(PermissionStoreTest, AnUndecidedRequestTakesTheScriptedAnswerWhenItComes)
{
    // One scheduler serves all cases and its time runs on from case to case, so the 10 s of a case
    // count from its own request.
    TestScheduler scheduler;
    using Answer = PermissionRequestScript::Answer;
    struct Case {
        std::string name;
        StoredPermission kind;
        StoredPermissionRecord record;
        std::optional<bool> inline_; // answered during the call
        std::optional<bool> later; // answered after 10 s
        int database; // afterwards
    };
    // The decided cases set the two fields against each other. Documents with database 1 is
    // refused despite the status "granted", and the microphone with "denied" is refused despite
    // database 2. Both ignore their script, which would grant, and leave the record as it was.
    const std::vector<Case> cases {
        { "grant at once", StoredPermission::microphone, undecided({ Answer::grant, 0ms }), true, true, 0 },
        { "deny at once", StoredPermission::documents, undecided({ Answer::deny, 0ms }), false, false, 1 },
        { "grant later", StoredPermission::documents, undecided({ Answer::grant, 2s }), std::nullopt, true, 0 },
        { "never", StoredPermission::microphone, undecided({ Answer::never, 0ms }), std::nullopt, std::nullopt, 2 },
        { "decided: denied", StoredPermission::documents, { 1, "granted", { Answer::grant, 0ms } }, false, false, 1 },
        { "decided microphone", StoredPermission::microphone, { 2, "denied", { Answer::grant, 0ms } }, false, false, 2 },
    };
    for (const auto& c : cases) {
        // The file is shared by all cases, but setRecord replaces the record under test. The
        // request count belongs to the store object: the microphone comes up in three cases and
        // still counts 1 each time.
        auto store = PermissionStore::file(file());
        store->setRecord(c.kind, c.record);
        std::optional<bool> answer;
        store->request(c.kind, [&answer](bool granted) { answer = granted; });
        EXPECT_EQ(answer, c.inline_) << c.name;
        // For "grant later" this is 1 s into a 2 s delay, so there is still no answer; the next 9
        // s carry it past the delay and the answer is true.
        scheduler.advance(1s);
        EXPECT_EQ(answer, c.inline_) << c.name;
        scheduler.advance(9s);
        EXPECT_EQ(answer, c.later) << c.name;
        EXPECT_EQ(store->record(c.kind).database, c.database) << c.name;
        EXPECT_EQ(store->requestCount(c.kind), 1u) << c.name;
    }
    // A recorded microphone decision is the status word too.
    auto store = PermissionStore::file(file());
    store->setRecord(StoredPermission::microphone, undecided({ Answer::deny, 0ms }));
    // An empty callback is allowed, and the decision is recorded all the same.
    store->request(StoredPermission::microphone, {});
    EXPECT_EQ(store->record(StoredPermission::microphone).status, "denied");
}

TEST_F(PermissionStoreTest, TokensReportPostingsAndFileChangesOnce)
{
    auto store = PermissionStore::file(file());
    writeText("{}");
    auto access = store->registerForChanges("access");
    auto registry = store->registerForChanges("registry");
    ASSERT_TRUE(access && registry);
    // A fresh token's first check reports a change.
    EXPECT_EQ(store->checkForChanges(*access), true);
    EXPECT_EQ(store->checkForChanges(*access), false);
    EXPECT_EQ(store->checkForChanges(*registry), true);

    // Two postings before a check make one report, and only for the token of that name.
    store->postChange("registry");
    store->postChange("registry");
    EXPECT_EQ(store->checkForChanges(*access), false);
    EXPECT_EQ(store->checkForChanges(*registry), true);
    EXPECT_EQ(store->checkForChanges(*registry), false);

    // Another process writes the file: both names are posted.
    auto path = file();
    // The write happens in a child process, so this store can learn of it only through the file.
    EXPECT_EQ(runInChild([path] {
        PermissionStore::file(path)->setGranted(StoredPermission::accessibility, false);
        return std::string("written");
    }),
        "written");
    // Each token keeps its own place: checking access does not use up the report waiting for
    // registry.
    EXPECT_EQ(store->checkForChanges(*access), true);
    EXPECT_EQ(store->checkForChanges(*registry), true);
    EXPECT_EQ(store->checkForChanges(*access), false);

    store->setCheckFails(true);
    // An empty answer means the check itself failed, which a caller must tell apart from false, no
    // change. A token that was never handed out gets the same answer.
    EXPECT_EQ(store->checkForChanges(*access), std::nullopt);
    store->setCheckFails(false);
    EXPECT_EQ(store->checkForChanges(12345), std::nullopt);

    store->setRegistrationFails(true);
    EXPECT_EQ(store->registerForChanges("access"), std::nullopt);
    store->setRegistrationFails(false);
    EXPECT_TRUE(store->registerForChanges("access"));
}

TEST_F(PermissionStoreTest, RegistrationFailsWhileTheFolderIsMissing)
{
    auto store = PermissionStore::file(temp.path() / "missing" / "permissions.json");
    EXPECT_EQ(store->registerForChanges("access"), std::nullopt);
    // Only the folder is made. Registration then succeeds with the file still missing, and the
    // first check reports a change as usual.
    files::createDirectory(temp.path() / "missing", files::IntermediateDirectories::require);
    auto token = store->registerForChanges("access");
    ASSERT_TRUE(token);
    EXPECT_EQ(store->checkForChanges(*token), true);
}

TEST_F(PermissionStoreTest, TheLandedViewsReadAndWriteTheirKinds)
{
    auto store = PermissionStore::file(file());
    MicrophoneAuthorizationModel microphone(store);
    AccessibilityTrustModel trust(store);
    EXPECT_EQ(microphone.stateWord(), "granted");
    EXPECT_TRUE(trust.isProcessTrusted());

    // Written behind both views, which must pick it up without being rebuilt. The microphone's
    // database is not named and starts at 0; no delay is given either, so the denial comes during
    // the call and moves the database to 1.
    writeText(R"({"microphone": {"status": "not-determined", "request": "deny"}, "accessibility": {"database": 1}})");
    EXPECT_EQ(microphone.stateWord(), "not-determined");
    EXPECT_FALSE(trust.isProcessTrusted());
    std::optional<bool> answer;
    microphone.requestAccess([&answer](bool granted) { answer = granted; });
    EXPECT_EQ(answer, false);
    EXPECT_EQ(freshRecord(StoredPermission::microphone), "1 denied");

    trust.setTrusted(true);
    EXPECT_EQ(freshRecord(StoredPermission::accessibility), "0 granted");
    // Only the prompting call is counted, even though the process is already trusted; the plain
    // checks above leave the count alone.
    EXPECT_TRUE(trust.isProcessTrustedPrompting());
    EXPECT_EQ(trust.promptCount(), 1u);
}
