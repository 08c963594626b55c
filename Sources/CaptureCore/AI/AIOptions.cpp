#include "CaptureCore/AI/AIOptions.h"

namespace orvek {

Json toJSON(const AIOptions& options)
{
    return Json::object({ { "cleanup", options.cleanup }, { "summary", options.summary } });
}

void fromJSON(const Json& json, AIOptions& options)
{
    options.cleanup = platform::decodeField<bool>(json, "cleanup");
    // Options stored before the summary switch existed read as the cleanup switch.
    options.summary = platform::decodeOptionalField<bool>(json, "summary").value_or(options.cleanup);
}

} // namespace orvek
