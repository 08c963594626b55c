/*
 * Shows an image file as a thumbnail that can be dragged out. body() builds a component whose
 * state is the decoded image; a task decodes on a worker and posts the result back to the main
 * executor, which alone sets that state. Image and placeholder share the same clipping and drag
 * source.
 */
#include "OrvekNative/Review/EvidenceImage.h"

#include "OrvekNative/Design/DesignSymbol.h"
#include "Platform/Async/Asio.h"
#include "Platform/Async/Executors.h"
#include "Platform/Images/ImageProperties.h"
#include "Platform/UI/Scope.h"

#include <fstream>
#include <memory>

namespace orvek {

namespace ui = platform::ui;

platform::GraphicsColor EvidenceImage::secondaryColor(ui::ColorScheme scheme)
{
    return scheme == ui::ColorScheme::dark ? platform::GraphicsColor { 1, 1, 1, 0.55 }
                                           : platform::GraphicsColor { 0, 0, 0, 0.5 };
}

platform::DragItem EvidenceImage::dragItem(const std::filesystem::path& url)
{
    std::error_code error;
    // The error_code overload reports a missing file as false without throwing. Opening a stream
    // then tests that the file can be read.
    if (url.empty() || !std::filesystem::is_regular_file(url, error) || !std::ifstream(url, std::ios::binary))
        return {};
    return { url };
}

ui::Element EvidenceImage::body() const
{
    // The component's closure can run after this value is gone, so it works on a copy.
    const EvidenceImage shown = *this;
    return ui::component([shown](ui::Scope& scope) -> ui::Element {
        auto image = scope.state<platform::images::SharedImage>(nullptr);
        scope.task(shown.url.string(), [shown, image]() -> std::function<void()> {
            // Read and written on the main loop only: the task's cancel and the posted result.
            auto current = std::make_shared<bool>(true);
            if (shown.url.empty()) {
                // An empty url clears the image at once, without a trip to the worker.
                image.set(nullptr);
                return [current] { *current = false; };
            }
            asio::post(platform::workerExecutor(), [shown, image, current] {
                auto decoded = platform::images::thumbnail(
                    shown.url, shown.maximumSize, platform::images::ApplyOrientation::yes);
                // A failed decode becomes null, which replaces the former picture with the
                // placeholder.
                platform::images::SharedImage result
                    = decoded ? platform::images::share(std::move(*decoded)) : nullptr;
                asio::post(platform::mainExecutor(), [image, current, result = std::move(result)] {
                    // Each task start has its own flag. If the url changes from A to B while A is
                    // decoding, A's flag turns false and its late result is ignored, while B's
                    // flag stays true.
                    if (*current)
                        image.set(result);
                });
            });
            return [current] { *current = false; };
        });
        ui::Element content;
        if (*image) {
            content = ui::image(*image).resizable();
        } else {
            content = DesignSymbol { placeholderSymbol, placeholderSize }
                          .body()
                          .foregroundColor(secondaryColor(scope.environment().colorScheme))
                          .frame(ui::Element::Flexible { .maxWidth = ui::infinity, .maxHeight = ui::infinity });
        }
        // The drag item is made when the drag asks for it, so a file deleted after this evaluation
        // gives an empty item.
        const auto url = shown.url;
        return content.clipShape({ platform::GraphicsShape::Kind::roundedRectangle, {}, shown.cornerRadius })
            .dragSource([url] { return std::vector<platform::DragItem> { dragItem(url) }; },
                platform::DragOperation::copy);
    });
}

} // namespace orvek
