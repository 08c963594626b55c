// The save folder preference of the application model.

#include "OrvekNative/App/AppModel.h"

namespace orvek {

void AppModel::persistSaveFolder()
{
    const auto& exports = m_dependencies.store->exports();
    if (!exports) {
        return;
    }
    // The key construction reads the save folder from.
    m_dependencies.preferences->setString("saveFolderPath", exports->preferredRoot().string());
    storageRevision = storageRevision.get() + 1;
}

} // namespace orvek
