#include "CaptureCore/Session/StoredRecords.h"

#include "Platform/Files/FileSystem.h"
#include "Platform/PropertyList/PropertyList.h"
#include "Platform/PropertyList/PropertyListWriter.h"
#include "TestSupport/Plistlib.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

using namespace orvek;
using orvek::platform::Date;
using orvek::platform::Json;
using orvek::platform::JsonError;
using orvek::platform::PropertyListError;
using Bytes = std::vector<std::uint8_t>;

namespace {

const DateCoding& dates = DateCoding::propertyListDates();

// The session of the golden file: every field set, every nested record present.
Session recordFullSession()
{
    Session session(Date { 0 });
    auto fixture = platform::files::readFile(std::filesystem::path(ORVEK_FIXTURES_DIR) / "FullSession.json");
    fromJSON(platform::parseJson(fixture), session);
    return session;
}

// A session with two captures (one with a stroke) and one speech segment.
Session smallSession()
{
    Session session(Date { 760000000 });
    session.speech = { { 0, 1.5, " Open the menu" } };
    session.captures.emplace_back(
        0.5, std::nullopt, "capture-1.jpg", CaptureKind::automatic, 1u, std::vector<std::vector<Point>> {});
    session.captures.emplace_back(1.5, 2.0, "capture-2.jpg", CaptureKind::drawing, 2u,
        std::vector<std::vector<Point>> { { Point { 0.25, 0.5, 1.6 }, Point { 0.3, 0.55, 1.7 } } });
    return session;
}

// Wider than one-byte references and short counts: 300 captures, texts outside ASCII, negative
// and large numbers.
Session wideSession()
{
    Session session = smallSession();
    session.notice = "Aufnahme gekürzt ✂️";
    session.customTitle = "日本語のタイトル";
    session.frameCount = -3;
    session.keyframeCount = std::int64_t { 1 } << 40;
    for (int index = 0; index < 300; ++index)
        session.captures.emplace_back(index * 0.25, std::nullopt, "é-" + std::to_string(index % 7) + ".jpg",
            CaptureKind::manual, 4000000000u, std::vector<std::vector<Point>> {});
    for (int index = 0; index < 20; ++index)
        session.speech.push_back({ index * 1.0, index + 0.5, index % 2 ? " weiß" : " white" });
    return session;
}

// A session whose AI result was made the moment it was created and ended: the same date in the
// record and in its nested AI result, which the property list stores once.
Session sessionWithRepeatedDate()
{
    Session session = smallSession();
    session.endedAt = session.createdAt;
    session.ai = AIResult("digest", AIOptions::defaultSettings(), std::nullopt, std::nullopt, session.createdAt);
    return session;
}

// What a decode gives: the record's coded form, or the error's type, kind, coding path and detail.
template <typename Record> std::string outcome(const std::function<void(Record&)>& decode)
{
    try {
        Record record;
        decode(record);
        return "decoded " + toJSON(record).dump();
    } catch (const PropertyListError& error) {
        return "PropertyListError " + std::to_string(static_cast<int>(error.kind)) + " " + error.detail;
    } catch (const JsonError& error) {
        return "JsonError " + std::to_string(static_cast<int>(error.kind)) + " " + error.codingPath + ": "
            + error.what();
    }
}

template <typename Record> std::string direct(const Bytes& bytes)
{
    return outcome<Record>([&](Record& record) { decodeStored(bytes, record); });
}

template <typename Record> std::string keyed(const Bytes& bytes)
{
    return outcome<Record>(
        [&](Record& record) { fromJSON(platform::readBinaryPropertyList(bytes), record, dates); });
}

// A dictionary with the members of `object` and, before them, `key` once more with `first`.
Bytes withRepeatedKey(const Json& object, const std::string& key, const Json& first)
{
    return platform::PropertyListWriter::write([&](platform::PropertyListWriter& writer) {
        std::vector<std::string_view> keys { key };
        for (const auto& member : object.items())
            keys.push_back(member.key());
        auto top = writer.dictionary(keys);
        writer.set(top.slot, writer.value(first, 1));
        std::size_t slot = top.slot + 1;
        for (const auto& member : object.items()) {
            std::uint64_t value = writer.value(member.value(), 1);
            writer.set(slot++, value);
        }
    });
}

} // namespace

TEST(StoredRecordsTest, BytesAreThoseOfTheKeyedWriterAndReadBack)
{
    const Session wide = wideSession();
    for (const Session& session :
        { recordFullSession(), Session(Date { 1000 }), smallSession(), wide, sessionWithRepeatedDate() }) {
        Bytes bytes = storedBytes(session);
        EXPECT_EQ(bytes, platform::writeBinaryPropertyList(toJSON(session, dates)));
        SessionSummary summary(session);
        EXPECT_EQ(storedBytes(summary), platform::writeBinaryPropertyList(toJSON(summary, dates)));

        Session decoded;
        decodeStored(bytes, decoded);
        EXPECT_EQ(toJSON(decoded), toJSON(session));
        SessionSummary decodedSummary;
        decodeStored(storedBytes(summary), decodedSummary);
        EXPECT_EQ(toJSON(decodedSummary), toJSON(summary));
    }
    // Two-byte references, counts that follow their marker and UTF-16 strings, as plistlib lays
    // them out.
    EXPECT_EQ(storedBytes(wide), orvek::testing::plistlibDump(toJSON(wide, dates)));
}

// A buffer written again and again holds exactly the last record's bytes, whether it held a
// larger record before (no bytes of it may stay behind), a smaller one, or bytes of no record.
TEST(StoredRecordsTest, EncodingIntoAReusedBufferGivesTheSameBytes)
{
    const Session full = recordFullSession();
    const Session wide = wideSession();
    const Session small = smallSession();
    Bytes buffer(3 * storedBytes(wide).size(), 0xAB);
    Bytes summaryBuffer(1000, 0xCD);
    for (const Session* session : { &wide, &small, &full, &wide, &wide, &small, &small, &full }) {
        storedBytes(*session, buffer);
        EXPECT_EQ(buffer, platform::writeBinaryPropertyList(toJSON(*session, dates)));
        storedBytes(SessionSummary(*session), summaryBuffer);
        EXPECT_EQ(summaryBuffer, platform::writeBinaryPropertyList(toJSON(SessionSummary(*session), dates)));
    }
}

TEST(StoredRecordsTest, EncodingRefusesTextThatIsNotUTF8)
{
    Session session = smallSession();
    session.captures[1].filename = "caf\xC3.jpg";
    try {
        (void)storedBytes(session);
        ADD_FAILURE() << "expected PropertyListError";
    } catch (const PropertyListError& error) {
        EXPECT_EQ(error.kind, PropertyListError::Kind::invalidValue);
    }
    // Into a buffer: the same error, and the buffer holds no bytes of an earlier record.
    Bytes buffer = storedBytes(smallSession());
    try {
        storedBytes(session, buffer);
        ADD_FAILURE() << "expected PropertyListError";
    } catch (const PropertyListError& error) {
        EXPECT_EQ(error.kind, PropertyListError::Kind::invalidValue);
    }
    EXPECT_TRUE(buffer.empty());
}

// Odd and damaged records decode, or fail, exactly as through the keyed path.
TEST(StoredRecordsTest, DecodesAndFailsAsTheKeyedPath)
{
    const Json base = toJSON(smallSession(), dates);
    auto changed = [&](const std::function<void(Json&)>& change) {
        Json json = base;
        change(json);
        return platform::writeBinaryPropertyList(json);
    };
    // A string under an unknown key whose marked byte is made non-ASCII afterwards.
    Bytes damagedUnknown = changed([](Json& json) { json["zzz"] = "\x01\x02MARK"; });
    *std::search(damagedUnknown.begin(), damagedUnknown.end(), std::begin("MARK"), std::end("MARK") - 1)
        = 0x80;
    Bytes truncated = platform::writeBinaryPropertyList(base);
    truncated.pop_back();

    struct Case {
        const char* name;
        Bytes bytes;
        const char* expected; // the start of the outcome
    };
    const Case cases[] = {
        { "as written", platform::writeBinaryPropertyList(base), "decoded" },
        { "an integer where a number is expected", changed([](Json& json) { json["duration"] = 5; }),
            "decoded" },
        { "an integral real where an integer is expected",
            changed([](Json& json) { json["frameCount"] = 4.0; }), "decoded" },
        { "keys of no record and of other records are ignored", changed([](Json& json) {
             json["zzz"] = Json::array({ 1, "two", Json { { "x", 3 } } });
             json["captures"][0]["start"] = "not a number";
         }),
            "decoded" },
        { "a repeated key keeps its last value", withRepeatedKey(base, "state", 5), "decoded" },
        { "a missing required key", changed([](Json& json) { json.erase("notice"); }), "JsonError 1 notice" },
        { "a missing key of a capture", changed([](Json& json) { json["captures"][1].erase("kind"); }),
            "JsonError 1 captures[1].kind" },
        { "a point's coordinate as text",
            changed([](Json& json) { json["captures"][1]["strokes"][0][1]["y"] = "far"; }),
            "JsonError 3 captures[1].strokes[0][1].y" },
        { "an unknown capture kind", changed([](Json& json) { json["captures"][0]["kind"] = "sideways"; }),
            "JsonError 0 captures[0].kind" },
        { "a date as a number", changed([](Json& json) { json["createdAt"] = 5.0; }),
            "JsonError 3 createdAt" },
        { "an id that is not a UUID", changed([](Json& json) { json["id"] = "nope"; }), "JsonError 0 id" },
        { "a display beyond 32 bits", changed([](Json& json) { json["captures"][0]["displayID"] = -1; }),
            "JsonError 3 captures[0].displayID" },
        { "options that are a list", changed([](Json& json) { json["options"] = Json::array(); }),
            "JsonError 3 options" },
        { "an AI result that is a number", changed([](Json& json) { json["ai"] = 3; }), "JsonError 3 ai" },
        { "damage under an unknown key", damagedUnknown, "PropertyListError" },
        { "a truncated file", truncated, "PropertyListError" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::string expected = keyed<Session>(test.bytes);
        EXPECT_EQ(direct<Session>(test.bytes), expected);
        EXPECT_TRUE(expected.starts_with(test.expected)) << expected;
    }

    Json summary = toJSON(SessionSummary(smallSession()), dates);
    summary.erase("title");
    Bytes withoutTitle = platform::writeBinaryPropertyList(summary);
    EXPECT_EQ(direct<SessionSummary>(withoutTitle), keyed<SessionSummary>(withoutTitle));
    EXPECT_TRUE(keyed<SessionSummary>(withoutTitle).starts_with("JsonError 1 title"));
}
