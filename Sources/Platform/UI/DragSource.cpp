/*
 * Keeps drags and their completions in two vectors whose equal indices belong together.
 */
#include "Platform/UI/DragSource.h"

namespace orvek::platform {

void DragSourceModel::beginDrag(DragRequest request, std::function<void(DragOperation)> ended)
{
    m_requests.push_back(std::move(request));
    m_completions.push_back(std::move(ended));
}

bool DragSourceModel::endDrag(DragOperation performed)
{
    if (m_requests.empty())
        return false;
    m_requests.erase(m_requests.begin());
    // Both entries go before the call, so a completion may begin or end another drag.
    auto completion = std::move(m_completions.front());
    m_completions.erase(m_completions.begin());
    if (completion)
        completion(performed);
    return true;
}

} // namespace orvek::platform
