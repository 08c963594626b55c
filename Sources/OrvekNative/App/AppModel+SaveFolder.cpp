// The save folder: its validation, the user's choice of another one (with the Documents-folder
// permission where the choice lies in Documents), its analytics, and the opening of a session's
// result folder.

#include "OrvekNative/App/AppModel.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Files/FileURL.h"
#include "Platform/UI/FolderChooser.h"
#include "Platform/Workspace/Workspace.h"

namespace orvek {

namespace {

// Whether `folder` is the Documents folder or lies below it, comparing standardized paths, so a
// sibling such as "Documents2" is outside.
bool saveFolderInDocuments(const std::filesystem::path& folder, const std::filesystem::path& documents)
{
    auto root = platform::files::standardizedPath(documents).string();
    auto candidate = platform::files::standardizedPath(folder).string();
    return candidate == root || candidate.starts_with(root + "/");
}

} // namespace

// Stores the root that the exports currently prefer; without exports nothing is written. The
// revision grows even when the path is the same as before. applyChosenSaveFolder() later reads the
// stored value to see whether a choice got this far.
void AppModel::persistSaveFolder()
{
    const auto& exports = m_dependencies.store->exports();
    if (!exports) {
        return;
    }
    m_dependencies.preferences->setString(saveFolderPathKey, exports->preferredRoot().string());
    storageRevision = storageRevision.get() + 1;
}

std::filesystem::path AppModel::saveRoot() const
{
    const auto& store = *m_dependencies.store;
    return store.exports() ? store.exports()->preferredRoot() : store.root();
}

// Validation comes before persisting, so a folder that fails it never replaces the stored path,
// and the failure message is the one that stays.
void AppModel::refreshSaveFolder()
{
    const auto& exports = m_dependencies.store->exports();
    if (exports) {
        try {
            exports->validateSaveRoot();
        } catch (const std::exception&) {
            logger().error(saveFolderFailedDiagnostic);
            setMessage(saveFolderFailedMessage);
            return;
        }
    }
    persistSaveFolder();
    if (exports && !exports->notice().empty()) {
        setMessage(exports->notice());
    }
}

void AppModel::chooseSaveFolder()
{
    if (recording || busy || choosingSaveFolder) {
        return;
    }
    choosingSaveFolder = true;
    platform::FolderQuestion question {
        .prompt = saveFolderPrompt,
        .message = saveFolderPanelMessage,
        .directory = saveRoot(),
        .canCreateDirectories = true,
    };
    std::weak_ptr<AppModel> weak = weak_from_this();
    folderChooser->choose(question, [weak](std::optional<std::filesystem::path> folder) {
        auto model = weak.lock();
        if (!model) {
            return;
        }
        // Lowered before the folder is used, because useChosenSaveFolder() may raise the flag
        // again for the permission request; the reverse order would clear it while that request is
        // still open. A cancelled choice only lowers the flag.
        model->choosingSaveFolder = false;
        if (folder) {
            model->useChosenSaveFolder(*folder);
        }
    });
}

void AppModel::useChosenSaveFolder(const std::filesystem::path& folder)
{
    if (!saveFolderInDocuments(folder, documentsDirectory)) {
        applyChosenSaveFolder(folder, false);
        return;
    }
    // Once the permission is decided there is nothing to ask. A denied folder is still applied,
    // and applyChosenSaveFolder() explains the outcome.
    if (documentsAccess() != DocumentsAccess::unknown) {
        applyChosenSaveFolder(folder, true);
        return;
    }
    choosingSaveFolder = true;
    std::weak_ptr<AppModel> weak = weak_from_this();
    // The answer passed in is ignored, since applyChosenSaveFolder() reads the access state
    // itself.
    requestDocumentsAccess([weak, folder](bool) {
        if (auto model = weak.lock()) {
            model->choosingSaveFolder = false;
            model->applyChosenSaveFolder(folder, true);
        }
    });
}

void AppModel::applyChosenSaveFolder(const std::filesystem::path& folder, bool inDocuments)
{
    namespace files = platform::files;
    // Taken as a string before the root changes, for the comparison and the report at the end.
    const std::string previous = saveRoot().string();
    if (const auto& exports = m_dependencies.store->exports()) {
        exports->setPreferredRoot(folder);
    }
    refreshSaveFolder();
    const std::string current = saveRoot().string();
    // The root is read back after the refresh, so this message replaces an earlier one only if
    // access is denied and the root in effect is not the chosen folder.
    if (inDocuments && documentsAccess() == DocumentsAccess::denied
        && files::standardizedPath(current) != files::standardizedPath(folder)) {
        setMessage(documentsDeniedMessage);
    }
    auto stored = m_dependencies.preferences->string(saveFolderPathKey);
    // A stored path that differs from the current root means the refresh stopped before
    // persisting; neither that nor an unchanged root counts as a change.
    if (!stored || *stored != current || current == previous) {
        return;
    }
    reportSettingChange("save_folder", analyticsFolder(previous), analyticsFolder(current));
}

void AppModel::openFolder(const Session& session)
{
    workspace->openURL(platform::fileURL(m_dependencies.store->resultDirectory(session.id)));
}

} // namespace orvek
