// The chosen save folder, kept in the preferences.

#include "OrvekNative/App/AppModel.h"

namespace orvek {

void AppModel::persistSaveFolder()
{
    const auto& exports = m_dependencies.store->exports();
    if (!exports) {
        return;
    }
    m_dependencies.preferences->setString(saveFolderPathKey, exports->preferredRoot().string());
    storageRevision = storageRevision.get() + 1;
}

} // namespace orvek
