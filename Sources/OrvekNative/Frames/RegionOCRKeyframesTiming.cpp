/*
 * Converts a timing record of the keyframe decision to a JSON object and back. The writer and the
 * reader each spell out the same keys by hand, so a key renamed or dropped on one side no longer
 * matches the other. Neither function keeps state, and neither checks the values it carries.
 */
#include "OrvekNative/Frames/RegionOCRKeyframes.h"

#include "Platform/Json/JsonCoding.h"

namespace orvek {

using platform::Json;
using Timing = RegionOCRKeyframes::Timing;

// Copies the fields as they stand, with no rounding or omission: a zero count or an empty reason
// still gets its key. A field added to Timing stays out of the JSON, without any compile error,
// until it has a row here.
Json toJSON(const Timing& t)
{
    return Json::object({
        { "schemaVersion", t.schemaVersion },
        { "implementationVersion", t.implementationVersion },
        { "detectorVersion", t.detectorVersion },
        { "sampleTime", t.sampleTime },
        { "coarseMS", t.coarseMS },
        { "regionsMS", t.regionsMS },
        { "stabilityMS", t.stabilityMS },
        { "pixelExtractionMS", t.pixelExtractionMS },
        { "jpegMS", t.jpegMS },
        { "imageDecodeMS", t.imageDecodeMS },
        { "captureMS", t.captureMS },
        { "regionsFound", t.regionsFound },
        { "stableComponents", t.stableComponents },
        { "unstableComponents", t.unstableComponents },
        { "cachedComponents", t.cachedComponents },
        { "ocrRegions", t.ocrRegions },
        { "stages", t.stages },
        { "totalMS", t.totalMS },
        { "pixelMS", t.pixelMS },
        { "ocrMS", t.ocrMS },
        { "ocrCompareMS", t.ocrCompareMS },
        { "ocrConfirmMS", t.ocrConfirmMS },
        { "ocrCalls", t.ocrCalls },
        { "ocrCacheHits", t.ocrCacheHits },
        { "retained", t.retained },
        { "reason", t.reason },
    });
}

// Overwrites t field by field instead of building a fresh value first. If a decode throws partway,
// the fields above it hold the new data and those below it the old, so t is usable only after a
// normal return.
void fromJSON(const Json& json, Timing& t)
{
    using platform::decodeField;
    // The three version numbers are only carried over: nothing here compares them or chooses
    // another layout by them, so that is left to the caller.
    t.schemaVersion = decodeField<std::int64_t>(json, "schemaVersion");
    t.implementationVersion = decodeField<std::int64_t>(json, "implementationVersion");
    t.detectorVersion = decodeField<std::int64_t>(json, "detectorVersion");
    t.sampleTime = decodeField<double>(json, "sampleTime");
    t.coarseMS = decodeField<double>(json, "coarseMS");
    t.regionsMS = decodeField<double>(json, "regionsMS");
    t.stabilityMS = decodeField<double>(json, "stabilityMS");
    t.pixelExtractionMS = decodeField<double>(json, "pixelExtractionMS");
    t.jpegMS = decodeField<double>(json, "jpegMS");
    t.imageDecodeMS = decodeField<double>(json, "imageDecodeMS");
    t.captureMS = decodeField<double>(json, "captureMS");
    // Counts are read as std::int64_t and times as double. C++ converts between the two on
    // assignment, so a mix-up would compile and show only at run time.
    t.regionsFound = decodeField<std::int64_t>(json, "regionsFound");
    t.stableComponents = decodeField<std::int64_t>(json, "stableComponents");
    t.unstableComponents = decodeField<std::int64_t>(json, "unstableComponents");
    t.cachedComponents = decodeField<std::int64_t>(json, "cachedComponents");
    t.ocrRegions = decodeField<std::int64_t>(json, "ocrRegions");
    t.stages = decodeField<std::vector<std::string>>(json, "stages");
    t.totalMS = decodeField<double>(json, "totalMS");
    t.pixelMS = decodeField<double>(json, "pixelMS");
    t.ocrMS = decodeField<double>(json, "ocrMS");
    t.ocrCompareMS = decodeField<double>(json, "ocrCompareMS");
    t.ocrConfirmMS = decodeField<double>(json, "ocrConfirmMS");
    t.ocrCalls = decodeField<std::int64_t>(json, "ocrCalls");
    t.ocrCacheHits = decodeField<std::int64_t>(json, "ocrCacheHits");
    t.retained = decodeField<bool>(json, "retained");
    t.reason = decodeField<std::string>(json, "reason");
}

} // namespace orvek
