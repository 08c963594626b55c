// Session and AI records. Input starting with "bplist" is a stored session blob (a binary property
// list with property-list dates), read as a Session and as a SessionSummary; any other input is
// JSON, read as a Session, an AI result and an AI service reply. Decoding fails only with the
// codecs' errors, and a decoded record encodes to bytes that decode and encode to the same bytes.

#include "CaptureCore/AI/AIReply.h"
#include "CaptureCore/AI/AIResult.h"
#include "CaptureCore/Session/Session.h"
#include "CaptureCore/Session/SessionSummary.h"
#include "FuzzCheck.h"
#include "Platform/PropertyList/PropertyList.h"

using namespace orvek;
using platform::Json;

namespace {

// The codec of stored bytes and the date form inside them.
template <typename Bytes> struct Codec {
    Json (*read)(const Bytes&);
    Bytes (*write)(const Json&);
    const DateCoding& dates;
};

const Codec<std::vector<std::uint8_t>> propertyList {
    [](const std::vector<std::uint8_t>& bytes) { return platform::readBinaryPropertyList(bytes); },
    [](const Json& value) { return platform::writeBinaryPropertyList(value); },
    DateCoding::propertyListDates(),
};

const Codec<std::string> json {
    [](const std::string& text) { return platform::parseJson(text); },
    [](const Json& value) { return platform::writeJson(value); },
    DateCoding::secondsSinceReferenceDate(),
};

// Decodes a record from a stored value; when that succeeds, checks that its encoded bytes decode
// and encode to the same bytes.
template <typename Record, typename Bytes> void roundTrip(const Json& value, const Codec<Bytes>& codec)
{
    Record record;
    try {
        fromJSON(value, record, codec.dates);
    } catch (const platform::JsonError&) {
        return;
    }
    Bytes written = codec.write(toJSON(record, codec.dates));
    Record again;
    fromJSON(codec.read(written), again, codec.dates);
    fuzz::check(codec.write(toJSON(again, codec.dates)) == written, "a decoded record encodes to stable bytes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto input = fuzz::bytes(data, size);
    Json value;
    if (fuzz::text(data, size).starts_with("bplist")) {
        try {
            value = platform::readBinaryPropertyList(input);
        } catch (const platform::PropertyListError&) {
            return 0;
        }
        roundTrip<Session>(value, propertyList);
        roundTrip<SessionSummary>(value, propertyList);
        return 0;
    }
    try {
        value = platform::parseJson(input);
    } catch (const platform::JsonError&) {
        return 0;
    }
    roundTrip<Session>(value, json);
    roundTrip<AIResult>(value, json);
    AIReply reply;
    try {
        reply = platform::decodeJson<AIReply>(value);
    } catch (const platform::JsonError&) {
        return 0;
    }
    std::string written = platform::writeJson(toJSON(reply));
    fuzz::check(platform::writeJson(toJSON(platform::decodeJson<AIReply>(platform::parseJson(written)))) == written,
        "a decoded reply encodes to stable bytes");
    return 0;
}
