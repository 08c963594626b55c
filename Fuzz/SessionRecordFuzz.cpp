// Session and AI records. Input starting with "bplist" is a stored session blob (a binary property
// list with property-list dates), read as a Session and as a SessionSummary, both through the keyed
// path and straight from the bytes; any other input is JSON, read as a Session, an AI result and
// an AI service reply. Decoding fails only with the codecs' errors, the direct path decodes and
// fails exactly as the keyed one, and a decoded record encodes to bytes that decode and encode to
// the same bytes.

#include "CaptureCore/AI/AIReply.h"
#include "CaptureCore/AI/AIResult.h"
#include "CaptureCore/Session/Session.h"
#include "CaptureCore/Session/SessionSummary.h"
#include "CaptureCore/Session/StoredRecords.h"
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

// What a decode of stored bytes gives: the stored bytes of the record, or the error's type and case.
template <typename Record, typename Decode> std::vector<std::uint8_t> outcome(Decode decode)
{
    try {
        Record record;
        decode(record);
        return storedBytes(record);
    } catch (const platform::PropertyListError& error) {
        return { 'p', static_cast<std::uint8_t>(error.kind) };
    } catch (const platform::JsonError& error) {
        std::string path = "j" + std::to_string(static_cast<int>(error.kind)) + error.codingPath;
        return { path.begin(), path.end() };
    }
}

// The direct path against the keyed one on the same bytes; written bytes also match.
template <typename Record> void directMatchesKeyed(std::span<const std::uint8_t> bytes)
{
    auto direct = outcome<Record>([&](Record& record) { decodeStored(bytes, record); });
    auto keyed = outcome<Record>([&](Record& record) {
        fromJSON(platform::readBinaryPropertyList(bytes), record, DateCoding::propertyListDates());
    });
    fuzz::check(direct == keyed, "stored bytes decode straight as through the keyed path");
    Record record;
    try {
        decodeStored(bytes, record);
    } catch (const std::exception&) {
        return;
    }
    fuzz::check(storedBytes(record) == platform::writeBinaryPropertyList(toJSON(record, DateCoding::propertyListDates())),
        "records are stored as the keyed writer stores them");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto input = fuzz::bytes(data, size);
    Json value;
    if (fuzz::text(data, size).starts_with("bplist")) {
        directMatchesKeyed<Session>(input);
        directMatchesKeyed<SessionSummary>(input);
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
