#pragma once

// Dragging items out of the application's views to other applications.
//
// A view that offers a drag (Element::dragSource()) hands, once the pointer moved at least
// `DragSource::minimumDistance` points from where the button went down, a drag to the
// application's DragSource (ApplicationWindows::dragSource()): the items (files; an item without
// a file is an empty item, which a destination can only refuse), the operations the source
// allows, and where the drag began. The drag source follows the pointer from then on and, when the
// drop happened or was refused, reports the one operation the destination performed (none for a
// refusal or a cancel) to the drag's completion, on the main loop.
//
// Back ends: the live presenter drags over XDND with the files as "text/uri-list";
// DragSourceModel records the drags for tests, which end them with the operation a destination
// would perform.
//
// Main loop only.

#include "Platform/UI/DragOperation.h"
#include "Platform/UI/View.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace orvek::platform {

struct DragItem {
    std::optional<std::filesystem::path> file; // none: an empty item

    bool operator==(const DragItem&) const = default;
};

struct DragRequest {
    std::vector<DragItem> items;
    DragOperation allowedOperations = DragOperation::copy;
    GraphicsPoint startInWindow; // where the button went down, in the panel's content
    std::uint32_t windowNumber = 0; // the panel the drag began in
};

class DragSource {
public:
    // How far (points) the pointer moves with the button down before a drag begins.
    static constexpr double minimumDistance = 3;

    virtual ~DragSource() = default;

    // Begins a drag; `ended` gets the operation performed, once.
    virtual void beginDrag(DragRequest request, std::function<void(DragOperation)> ended) = 0;
};

class DragSourceModel final : public DragSource {
public:
    void beginDrag(DragRequest request, std::function<void(DragOperation)> ended) override;

    // The drags begun and not yet ended, oldest first.
    const std::vector<DragRequest>& activeDrags() const { return m_requests; }
    // Ends the oldest drag as a destination would: with the operation it performed (none for a
    // refusal). False when no drag is active.
    bool endDrag(DragOperation performed);

private:
    std::vector<DragRequest> m_requests;
    std::vector<std::function<void(DragOperation)>> m_completions;
};

} // namespace orvek::platform
