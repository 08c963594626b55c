// The permission setup opened from the front end.

#include "OrvekNative/App/AppModel.h"
#include "OrvekNative/Shell/AppIdentity.h"
#include "Platform/UI/Panel.h"
#include "Platform/Workspace/Workspace.h"

namespace orvek {

void AppModel::permissionSettings()
{
    permissions->setShowingSetup(true);
    permissions->refresh(PermissionController::Force::yes, std::nullopt);
    const auto title = AppIdentity::from(mainBundle()).displayName;
    const auto& given = m_dependencies;
    // The model's own window list wins over the one given for permissions, and both may be null.
    auto windows = given.windows ? given.windows : given.permissions.windows;
    // Without a window list the loop gets an empty vector, so no panel is raised, yet the setup is
    // still shown and the application activated.
    for (const auto& panel : windows ? windows->windows() : std::vector<std::shared_ptr<platform::Panel>> {}) {
        if (panel->title() == title) {
            panel->makeKeyAndOrderFront();
            break;
        }
    }
    (void)workspace->activate(workspace->currentProcessIdentifier());
}

} // namespace orvek
