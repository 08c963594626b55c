// The save folder: validation with its fallback, the choice through the folder chooser, the
// Documents permission, the analytics of a real change, and the opening of a result folder.

#include "AppServicesTestSupport.h"

#include "CaptureCore/Session/SessionExports.h"
#include "Platform/Files/CocoaError.h"
#include "Platform/Files/FileURL.h"
#include "Platform/UI/FolderChooser.h"
#include "Platform/Workspace/WorkspaceModel.h"

namespace orvek {
namespace {

using Report = testing::SettingChangeReport;

// Checks how a chosen save folder becomes the root for new sessions, what is stored in the
// preferences and which change is reported. The constructor replaces the outside world with fakes:
// a folder preparation that fails for paths in a shared set, a folder chooser with queued answers,
// and a Documents permission whose request waits until the test completes it. A choice goes
// through the permission step if it lies in Documents, then through the preparation with its
// fallback, and only then reaches the preference and the analytics. Tests change the fakes between
// choices, as the fakes consult them at each call.
class AppModelSaveFolderTest : public testing::AppServicesFixture {
protected:
    AppModelSaveFolderTest()
    {
        model->documentsDirectory = documents;
        // The closure below takes its own share of the set and not `this`, so the exports can keep
        // it, while paths inserted later by a test are still seen.
        auto unwritable = this->unwritable;
        auto prepare = [unwritable](const std::filesystem::path& root) {
            // Matching is by exact path, so blocking a folder does not block its parent or
            // anything inside it.
            if (unwritable->contains(root)) {
                throw platform::CocoaError(platform::CocoaError::Code::fileWriteNoPermission, root);
            }
            std::filesystem::create_directories(root);
        };
        store->setExports(std::make_shared<SessionExports>(
            defaultRoot, fallback, [](const std::filesystem::path&) { return true; }, prepare));
        model->folderChooser = chooser;
        // Reads the member at each call, so a test can switch the permission between two choices.
        model->documentsAccess = [this] { return access; };
        model->requestDocumentsAccess = [this](std::function<void(bool)> completion) {
            ++requests;
            // The completion is kept and not called, which holds the choice open until the test
            // answers it.
            pendingRequest = std::move(completion);
        };
        model->legalAccepted = true;
        start(testing::fullConfiguration);
        scheduler.runUntilIdle();
        // Start-up has sent its own events by now; dropping them leaves only the changes made by
        // the test for reports().
        transport->payloads.clear();
    }

    std::optional<std::string> storedPath() const { return preferences->string(AppModel::saveFolderPathKey); }

    // The next path is built from this one, and members are initialised in the order they are
    // declared, so this order must stay.
    std::filesystem::path documents = folder / "home" / "Documents";
    std::filesystem::path defaultRoot = documents / "Orvek";
    std::filesystem::path fallback = folder / "Support" / "Orvek" / "Recordings";
    std::shared_ptr<std::set<std::filesystem::path>> unwritable = std::make_shared<std::set<std::filesystem::path>>();
    std::shared_ptr<platform::FolderChooserModel> chooser = std::make_shared<platform::FolderChooserModel>();
    AppModel::DocumentsAccess access = AppModel::DocumentsAccess::granted;
    int requests = 0;
    std::function<void(bool)> pendingRequest;
};

TEST_F(AppModelSaveFolderTest, DocumentsItselfIsInsideAndASiblingIsNot)
{
    access = AppModel::DocumentsAccess::unknown;
    struct Row {
        std::filesystem::path folder;
        bool asks;
    };
    // The last two rows catch a comparison by text: "Documents2" begins with "Documents", and
    // "Doc" is the beginning of it, yet neither lies inside. The empty last component in the
    // second row adds a trailing separator.
    const Row rows[] = {
        { documents, true },
        { documents / "Work" / "", true },
        { folder / "home" / "Documents2", false },
        { folder / "home" / "Doc", false },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.folder.string());
        requests = 0;
        // The previous row's completion would otherwise still be held, and a row that asks nothing
        // would run it and apply the wrong folder.
        pendingRequest = nullptr;
        model->useChosenSaveFolder(row.folder);
        EXPECT_EQ(requests, row.asks ? 1 : 0);
        EXPECT_EQ(model->choosingSaveFolder.get(), row.asks);
        // Rows outside Documents leave this empty, and calling an empty std::function throws.
        if (pendingRequest) {
            pendingRequest(true);
        }
        EXPECT_FALSE(model->choosingSaveFolder);
        EXPECT_EQ(model->saveRoot(), row.folder);
    }
}

TEST_F(AppModelSaveFolderTest, RealChangesAreReportedAsDefaultOrCustom)
{
    auto first = folder / "Elsewhere" / "One";
    auto second = folder / "Elsewhere" / "Two";
    // Taken as a base because only the step caused by the choice matters, not the number reached
    // during start-up.
    auto revision = model->storageRevision.get();

    model->useChosenSaveFolder(first);
    EXPECT_EQ(reports(), (std::vector<Report> { { "save_folder", "default", "custom" } }));
    EXPECT_EQ(storedPath(), first.string());
    EXPECT_EQ(model->storageRevision.get(), revision + 1);
    // Applying the choice also creates the folder, including its missing parent "Elsewhere".
    EXPECT_TRUE(std::filesystem::is_directory(first));

    model->useChosenSaveFolder(second);
    // Both sides say "custom" although the paths differ: the report tells the kind of folder and
    // carries no path.
    EXPECT_EQ(reports(), (std::vector<Report> { { "save_folder", "custom", "custom" } }));

    // The same folder again: persisted, not reported.
    model->useChosenSaveFolder(second);
    EXPECT_TRUE(reports().empty());
    EXPECT_EQ(storedPath(), second.string());

    // Back to the default folder, written with "." and "..".
    model->useChosenSaveFolder(documents / "." / "x" / ".." / "Orvek");
    // Resolving "." and "x/.." gives Documents/Orvek, so the choice counts as the default folder
    // although it is spelled differently.
    EXPECT_EQ(reports(), (std::vector<Report> { { "save_folder", "custom", "default" } }));
    EXPECT_EQ(model->message(), "");
}

TEST_F(AppModelSaveFolderTest, UndeterminedDocumentsAsksOncePerChoiceAndAppliesAnyAnswer)
{
    access = AppModel::DocumentsAccess::unknown;
    for (bool granted : { false, true }) {
        SCOPED_TRACE(granted);
        // Each answer gets its own folder; with a shared one, the root would already equal the
        // choice in the second round before any answer came.
        auto chosen = documents / (granted ? "Granted" : "Refused");
        requests = 0;
        model->useChosenSaveFolder(chosen);
        EXPECT_EQ(requests, 1);
        EXPECT_TRUE(model->choosingSaveFolder);
        EXPECT_NE(model->saveRoot(), chosen);
        // A second choice meanwhile is refused.
        model->chooseSaveFolder();
        scheduler.runUntilIdle();
        // The first choice was passed in directly, so a question here could only come from the
        // refused second one.
        EXPECT_TRUE(chooser->questions().empty());

        // Moved out before it runs, so that a new request made during the call could be stored
        // without destroying the function being executed.
        auto completion = std::move(pendingRequest);
        completion(granted);
        EXPECT_EQ(requests, 1);
        EXPECT_FALSE(model->choosingSaveFolder);
        // A refusal applies the folder too: the answer does not decide, the attempt to write does.
        EXPECT_EQ(model->saveRoot(), chosen);
        EXPECT_EQ(storedPath(), chosen.string());
    }
    // Granted or denied already: no request.
    for (auto known : { AppModel::DocumentsAccess::granted, AppModel::DocumentsAccess::denied }) {
        access = known;
        requests = 0;
        model->useChosenSaveFolder(documents / "Known");
        EXPECT_EQ(requests, 0);
        EXPECT_EQ(model->saveRoot(), documents / "Known");
    }
}

TEST_F(AppModelSaveFolderTest, AnUnwritableChoiceFallsBackWithTheNotice)
{
    auto chosen = folder / "Locked";
    // Only the chosen path fails to be prepared, so the fallback is tried next and succeeds.
    unwritable->insert(chosen);
    model->useChosenSaveFolder(chosen);
    EXPECT_EQ(model->saveRoot(), fallback);
    // The fallback itself is stored, not the folder the user picked, so the preference names a
    // root that could be written.
    EXPECT_EQ(storedPath(), fallback.string());
    EXPECT_EQ(model->message(),
        "Could not write to the selected folder. New sessions will be saved in " + fallback.string() + ".");
    // The fallback is not the default root, so landing there counts as a change from default to
    // custom.
    EXPECT_EQ(reports(), (std::vector<Report> { { "save_folder", "default", "custom" } }));

    // Inside Documents with the permission denied, the Documents text replaces the notice.
    access = AppModel::DocumentsAccess::denied;
    auto locked = documents / "Locked";
    // The Documents text needs both conditions, the denied permission and the failed write; the
    // last case below has only the first.
    unwritable->insert(locked);
    model->useChosenSaveFolder(locked);
    EXPECT_EQ(model->saveRoot(), fallback);
    EXPECT_EQ(model->message(),
        "Orvek can't use Documents. Allow Orvek in System Settings \u203A Privacy & Security \u203A Files & "
        "Folders, then choose the folder again.");
    // Denied, but the folder could be written: no Documents text.
    model->setMessage("");
    model->useChosenSaveFolder(documents / "Open");
    EXPECT_EQ(model->saveRoot(), documents / "Open");
    EXPECT_EQ(model->message(), "");
}

TEST_F(AppModelSaveFolderTest, NeitherRootWritableKeepsThePreference)
{
    auto first = folder / "Good";
    model->useChosenSaveFolder(first);
    // Takes away the report of the first change, so the later check for no reports concerns the
    // failed choice alone.
    reports();
    auto chosen = folder / "Locked";
    unwritable->insert(chosen);
    // With the fallback blocked as well there is no root left to switch to, so the stored path and
    // the analytics must stay untouched.
    unwritable->insert(fallback);
    log->clear();
    model->useChosenSaveFolder(chosen);
    EXPECT_EQ(model->message(), "Could not access the save folder. Choose another folder in Settings.");
    EXPECT_EQ(storedPath(), first.string());
    EXPECT_TRUE(reports().empty());
    bool logged = false;
    // The whole log is searched, as the diagnostic need not be the only or the last line.
    for (const auto& entry : log->entries()) {
        logged = logged || (entry.category == "AppModel" && entry.message == AppModel::saveFolderFailedDiagnostic);
    }
    EXPECT_TRUE(logged);
}

TEST_F(AppModelSaveFolderTest, ChoosingThroughTheFolderChooser)
{
    // Refused while recording or busy.
    model->recording = true;
    model->chooseSaveFolder();
    model->recording = false;
    model->busy = true;
    model->chooseSaveFolder();
    model->busy = false;
    // Questions are put when the scheduler runs, so without this step the check for none would
    // prove nothing.
    scheduler.runUntilIdle();
    EXPECT_TRUE(chooser->questions().empty());
    EXPECT_FALSE(model->choosingSaveFolder);

    // Cancelled: nothing changes.
    model->chooseSaveFolder();
    // The flag is set at once, before the question is shown, and this is what refuses a second
    // choice in between.
    EXPECT_TRUE(model->choosingSaveFolder);
    scheduler.runUntilIdle();
    EXPECT_FALSE(model->choosingSaveFolder);
    EXPECT_EQ(model->saveRoot(), defaultRoot);
    // No answer was queued, and the chooser treats that as cancelled.
    ASSERT_EQ(chooser->questions().size(), 1u);
    // The question carries the root in use at that moment, here still the default one.
    EXPECT_EQ(chooser->questions()[0],
        (platform::FolderQuestion { "Use folder",
            "New sessions will be saved here. Existing sessions stay where they are.", defaultRoot, true }));

    // A chosen folder: the answer arrives later, and a second choice meanwhile is refused.
    auto chosen = folder / "Picked";
    chooser->addAnswer(chosen);
    model->chooseSaveFolder();
    model->chooseSaveFolder();
    EXPECT_EQ(model->saveRoot(), defaultRoot);
    scheduler.runUntilIdle();
    // One question from the cancelled round and one from this round: the second of the two calls
    // added none.
    EXPECT_EQ(chooser->questions().size(), 2u);
    EXPECT_FALSE(model->choosingSaveFolder);
    EXPECT_EQ(model->saveRoot(), chosen);
    EXPECT_EQ(reports(), (std::vector<Report> { { "save_folder", "default", "custom" } }));
}

TEST_F(AppModelSaveFolderTest, OpenFolderOpensTheResultFolder)
{
    auto workspace = std::make_shared<platform::WorkspaceModel>();
    model->workspace = workspace;
    Session session = storedSession();
    model->openFolder(session);
    // The folder opened is the session's result directory, passed to the workspace as a file URL
    // and not as a plain path.
    EXPECT_EQ(workspace->openedURLs(),
        std::vector<std::string> { platform::fileURL(store->resultDirectory(session.id)) });
}

} // namespace
} // namespace orvek
