/*
 * Renders a panel's content view through ViewRenderer; writePNG() builds on render() and encodes
 * the whole image before it touches the file.
 */
#include "Platform/UI/OffscreenPresenter.h"

#include "Platform/Files/FileSystem.h"
#include "Platform/UI/ViewRenderer.h"

namespace orvek::platform {

std::optional<images::Image> OffscreenPresenter::render(const Panel& panel, double scale)
{
    const auto& view = panel.contentView();
    if (!view)
        return std::nullopt;
    return ViewRenderer::render(*view, scale);
}

bool OffscreenPresenter::writePNG(const Panel& panel, double scale, const std::filesystem::path& file)
{
    auto image = render(panel, scale);
    if (!image)
        return false;
    auto bytes = images::encodePNG(*image);
    if (!bytes)
        return false;
    // Reached only with complete bytes, so a failed rendering or encoding leaves an existing file
    // alone.
    files::writeFile(file, *bytes, files::WriteOption::atomic);
    return true;
}

} // namespace orvek::platform
