/*
 * Pins down the exact text the JSON writer produces, what the reader accepts, and how records are
 * converted to and from Json. Many checks run through both directions, since written text must
 * read back as the same value. Failures are expected as JsonError, told apart by kind:
 * dataCorrupted for unreadable text, invalidValue for values that cannot be written, and further
 * kinds for well-formed JSON that does not fit the requested type. The Segment record below
 * supplies the fields for the coding tests.
 */
#include "Platform/Json/Json.h"

#include "Platform/Json/JsonCoding.h"
#include "TestSupport/ExpectError.h"
#include "TestSupport/FileContents.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace orvek::platform;

namespace {

std::string fixture(const std::string& name)
{
    return orvek::testing::readText(std::filesystem::path(ORVEK_FIXTURES_DIR) / name);
}

// A small record in the keyed form the product's records use.
struct Segment {
    double start = 0;
    double end = 0;
    std::string text;
    std::optional<UUID> id;
    // Compares the fields, id included, so a round trip can be checked with a single EXPECT_EQ.
    bool operator==(const Segment&) const = default;
};

Json toJSON(const Segment& segment)
{
    Json json { { "start", segment.start }, { "end", segment.end }, { "text", segment.text } };
    // An empty id leaves the key out altogether instead of writing null.
    encodeOptionalField(json, "id", segment.id);
    return json;
}

void fromJSON(const Json& json, Segment& segment)
{
    // Fields are decoded one after another and the first failure ends the decoding, so this order
    // decides which key is reported when several are bad.
    segment.start = decodeField<double>(json, "start");
    segment.end = decodeField<double>(json, "end");
    segment.text = decodeField<std::string>(json, "text");
    segment.id = decodeOptionalField<UUID>(json, "id");
}

} // namespace

TEST(JsonWriterTest, SegmentListGoldens)
{
    std::vector<Segment> one { { 0, 1.5, " Hello", std::nullopt } };
    // The keys come out sorted, not in the order toJSON lists them, and the whole number 0 has no
    // fraction.
    EXPECT_EQ(writeJson(encodeJson(one)), R"([{"end":1.5,"start":0,"text":" Hello"}])");
    EXPECT_EQ(writeJson(encodeJson(std::vector<Segment>())), "[]");
}

TEST(JsonWriterTest, WritesDoublesInShortestRoundTripForm)
{
    struct Case {
        double value;
        const char* text;
    };
    // The boundaries matter here: 0.0001 stays plain while 0.00001 becomes 1e-05, and 1e16 is
    // written out while 1e17 takes an exponent. Exponents have at least two digits except in
    // 5e-324's three, and positive ones carry a plus sign.
    for (const auto& c : std::vector<Case> {
             { 0.0, "0" },
             { -0.0, "-0" },
             { 3.0, "3" },
             { 100.0, "100" },
             { -2.5, "-2.5" },
             { 0.1, "0.1" },
             { 1.0 / 3.0, "0.3333333333333333" },
             { static_cast<double>(0.3f), "0.30000001192092896" },
             { 123456.789, "123456.789" },
             { 0.0001, "0.0001" },
             { 0.00012, "0.00012" },
             { 0.00001, "1e-05" },
             { 1.5e-7, "1.5e-07" },
             { 9007199254740992.0, "9007199254740992" },
             { 1e16, "10000000000000000" },
             { 18014398509481984.0, "18014398509481984" },
             { 1e17, "1e+17" },
             { 1.25e20, "1.25e+20" },
             { std::numeric_limits<double>::max(), "1.7976931348623157e+308" },
             { std::numeric_limits<double>::denorm_min(), "5e-324" },
         }) {
        // The text comparison is what checks the sign of -0.0, because the numeric comparison
        // below treats -0.0 and 0.0 as equal.
        EXPECT_EQ(writeJson(Json(c.value)), c.text);
        // What is written reads back as the same double.
        EXPECT_EQ(parseJson(writeJson(Json(c.value))).get<double>(), c.value) << c.text;
    }
    // A float is widened to double first, so its text shows the digits of the widened value, not
    // 0.3.
    EXPECT_EQ(writeJson(Json(0.3f)), "0.30000001192092896");
    EXPECT_EQ(writeJson(Json(-42)), "-42");
    // The largest 64-bit integer must not pass through a double, which could not hold all its
    // digits.
    EXPECT_EQ(writeJson(Json(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
}

TEST(JsonWriterTest, EscapesLikeFoundation)
{
    EXPECT_EQ(writeJson(Json("a/b")), R"("a\/b")");
    EXPECT_EQ(writeJson(Json("\"\\\b\f\n\r\t\x01\x1f\x7f")),
        R"("\"\\\b\f\n\r\t\u0001\u001f)"
        "\x7f\"");
    EXPECT_EQ(writeJson(Json("café 😀 日本")), "\"café 😀 日本\"");
    // A byte that is not valid UTF-8 is replaced by U+FFFD instead of failing the write. The
    // literal is split because b is a hex digit and would otherwise be read as part of the escape.
    EXPECT_EQ(writeJson(Json(std::string("a\xFF"
                                         "b"))),
        "\"a\uFFFD"
        "b\"");
    EXPECT_EQ(writeJson(Json { { "url", "https://x/y" }, { "ok", true }, { "none", nullptr } }),
        R"({"none":null,"ok":true,"url":"https:\/\/x\/y"})");
}

TEST(JsonWriterTest, SortsKeysAsFoundationDoes)
{
    Json object = Json::object();
    for (const char* key : { "b", "a10", "endTime", "B", "a2", "ended", "a", "_x", "a02" }) {
        object[key] = 0;
    }
    // Letters compare without case first, so ended precedes endTime (e before t), though plain
    // byte order would put T first. Runs of digits compare as numbers, so a2 precedes a10. Ties
    // still need a fixed order: a02 goes before a2, and B before b.
    EXPECT_EQ(
        writeJson(object), R"({"_x":0,"a":0,"a02":0,"a2":0,"a10":0,"B":0,"b":0,"ended":0,"endTime":0})");
    EXPECT_TRUE(jsonKeyPrecedes("a9", "a10"));
    EXPECT_FALSE(jsonKeyPrecedes("a10", "a9"));
}

TEST(JsonWriterTest, PrettyPrintedFormMatchesGolden)
{
    Json value = parseJson(R"({"name":"a/b","list":[1,2.5,{"empty":[],"none":{}}],"flag":false})");
    EXPECT_EQ(writeJson(value, JsonFormatting::prettyPrinted), fixture("pretty.json"));
    // An empty array keeps an empty line between its brackets in the pretty form.
    EXPECT_EQ(writeJson(Json::array(), JsonFormatting::prettyPrinted), "[\n\n]");
}

TEST(JsonWriterTest, RefusesValuesJsonCannotHold)
{
    EXPECT_THROW_CASE(writeJson(Json(std::nan(""))), JsonError, kind, JsonError::Kind::invalidValue);
    EXPECT_THROW_CASE(writeJson(Json { { "x", INFINITY } }), JsonError, kind, JsonError::Kind::invalidValue);
    EXPECT_THROW_CASE(writeJson(Json::binary({ 1, 2 })), JsonError, kind, JsonError::Kind::invalidValue);
}

TEST(JsonReaderTest, ParsesTextFragmentsAndBytes)
{
    EXPECT_EQ(parseJson(R"("a\/b")").get<std::string>(), "a/b");
    EXPECT_EQ(parseJson("3").get<int>(), 3);
    std::string text = R"({"a":[true]})";
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    // The braces around true build a one-element array and the pair around it an object, matching
    // the parsed text.
    EXPECT_EQ(parseJson(bytes), Json({ { "a", { true } } }));
    EXPECT_THROW_CASE(parseJson("{\"a\":"), JsonError, kind, JsonError::Kind::dataCorrupted);
    EXPECT_THROW_CASE(parseJson(""), JsonError, kind, JsonError::Kind::dataCorrupted);
    // A number beyond the range of a double is corrupt data too, not a library exception.
    EXPECT_THROW_CASE(parseJson("[1e400]"), JsonError, kind, JsonError::Kind::dataCorrupted);
    try {
        (void)parseJson("[1,");
    } catch (const JsonError& error) {
        EXPECT_STREQ(error.what(), "The data couldn’t be read because it isn’t in the correct format.");
    }
}

namespace {

// Arrays nested `depth` levels deep around a zero, built without recursion.
Json nestedArrays(int depth)
{
    // Each pass wraps the value so far in one more array, moving it instead of copying: depth 0
    // gives 0, depth 2 gives [[0]].
    Json value = 0;
    for (int level = 0; level < depth; ++level) {
        Json outer = Json::array();
        outer.push_back(std::move(value));
        value = std::move(outer);
    }
    return value;
}

} // namespace

TEST(JsonReaderTest, BoundsTheNestingDepth)
{
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // The limit itself is still allowed, in reading and in writing; the first refused depth is one
    // more.
    EXPECT_EQ(writeJson(parseJson(nested(jsonMaximumDepth))), nested(jsonMaximumDepth));
    // Brackets inside strings are text and open no level, even after an escaped quote.
    EXPECT_NO_THROW((void)parseJson(R"({"a":"[[[[","b":"\"{{{{"})"));
    for (const std::string& text : { nested(jsonMaximumDepth + 1), std::string(100000, '['),
             "{\"a\":" + std::string(100000, '{') }) {
        // Traces the size alone, since the text can be 100,000 characters long.
        SCOPED_TRACE(text.size());
        EXPECT_THROW_CASE(parseJson(text), JsonError, kind, JsonError::Kind::dataCorrupted);
    }
    // Values built in code are refused past the limit rather than overflowing the stack.
    EXPECT_NO_THROW((void)writeJson(nestedArrays(jsonMaximumDepth), JsonFormatting::prettyPrinted));
    // The same excess is invalidValue when writing but dataCorrupted when reading.
    EXPECT_THROW_CASE(writeJson(nestedArrays(100000)), JsonError, kind, JsonError::Kind::invalidValue);
}

TEST(JsonReaderTest, NegativeZeroSurvivesWriteReadWrite)
{
    Json value = parseJson(writeJson(Json { { "x", -0.0 }, { "y", Json::array({ -0.0, 0.0 }) } }));
    // The sign needs signbit, and the type matters too: an integer has no negative zero, so "-0"
    // must be read as floating point.
    EXPECT_TRUE(value["x"].is_number_float() && std::signbit(value["x"].get<double>()));
    EXPECT_EQ(writeJson(value), R"({"x":-0,"y":[-0,0]})");

    struct Case {
        const char* text;
        const char* written;
    };
    // Only the lone number "-0" changes; exponents, fractions, other numbers and strings do not.
    for (const Case& c : std::initializer_list<Case> { { "-0", "-0" }, { " -0 ", "-0" }, { "[1e-0,-0e0]", "[1,-0]" },
             { "[-0.5,-10,-0.0]", "[-0.5,-10,-0]" }, { R"(["-0","\"-0"])", R"(["-0","\"-0"])" },
             { "0", "0" } }) {
        EXPECT_EQ(writeJson(parseJson(c.text)), c.written) << c.text;
    }
    // Special treatment of "-0" must not let a number with a leading zero through.
    EXPECT_THROW_CASE(parseJson("-01"), JsonError, kind, JsonError::Kind::dataCorrupted);
    EXPECT_THROW_CASE(parseJson("[-]"), JsonError, kind, JsonError::Kind::dataCorrupted);
}

TEST(JsonCodingTest, RoundTripsRecordsAndIgnoresUnknownKeys)
{
    Segment segment { 0.5, 2, "x", UUID::generate() };
    EXPECT_EQ(decodeJson<Segment>(encodeJson(segment)), segment);

    auto decoded = decodeJson<Segment>(parseJson(
        R"({"start":1,"end":2.5,"text":"t","id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","extra":[]})"));
    // Lowercase input is accepted, but uuidString gives uppercase; the unknown key "extra" causes
    // no error.
    EXPECT_EQ(decoded.id->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // For an optional field, null counts as absent.
    EXPECT_EQ(decodeJson<Segment>(parseJson(R"({"start":1,"end":2,"text":"t","id":null})")).id, std::nullopt);
    // An absent optional is not written.
    EXPECT_FALSE(encodeJson(Segment {}).contains("id"));
}

TEST(JsonCodingTest, ReportsTheFailingKeyAndCase)
{
    struct Case {
        const char* json;
        JsonError::Kind kind;
        const char* path;
    };
    // The path names array positions in brackets and keys after a dot. In the last case the
    // outermost value is an object instead of an array, so the path is empty. An id that is
    // present but malformed is an error, not an absent id.
    for (const auto& c : std::vector<Case> {
             { R"([{"start":0,"end":1,"text":"a"},{"start":0,"text":"b"}])", JsonError::Kind::keyNotFound,
                 "[1].end" },
             { R"([{"start":0,"end":null,"text":"a"}])", JsonError::Kind::valueNotFound, "[0].end" },
             { R"([{"start":"0","end":1,"text":"a"}])", JsonError::Kind::typeMismatch, "[0].start" },
             { R"([{"start":0,"end":1,"text":"a","id":"nope"}])", JsonError::Kind::dataCorrupted, "[0].id" },
             { R"({"start":0})", JsonError::Kind::typeMismatch, "" },
         }) {
        try {
            (void)decodeJson<std::vector<Segment>>(parseJson(c.json));
            // Without this, input that decoded without an exception would pass unnoticed.
            ADD_FAILURE() << "decoded " << c.json;
        } catch (const JsonError& error) {
            EXPECT_EQ(error.kind, c.kind) << c.json;
            EXPECT_EQ(error.codingPath, c.path) << c.json;
        }
    }
}

TEST(JsonCodingTest, IntegersMustBeIntegralAndInRange)
{
    // What counts is the value, not the spelling: 1.0 is integral and accepted, 1.5 is not.
    EXPECT_EQ(decodeJson<int>(parseJson("1.0")), 1);
    EXPECT_EQ(decodeJson<std::int64_t>(parseJson("-9223372036854775808")), INT64_MIN);
    EXPECT_EQ(decodeJson<std::uint8_t>(parseJson("255")), 255);
    EXPECT_THROW_CASE(decodeJson<int>(parseJson("1.5")), JsonError, kind, JsonError::Kind::typeMismatch);
    EXPECT_THROW_CASE(
        decodeJson<std::uint8_t>(parseJson("256")), JsonError, kind, JsonError::Kind::typeMismatch);
    EXPECT_THROW_CASE(decodeJson<unsigned>(parseJson("-1")), JsonError, kind, JsonError::Kind::typeMismatch);
    // The range has to be checked before converting, since casting a double outside int's range is
    // undefined in C++.
    EXPECT_THROW_CASE(decodeJson<int>(parseJson("1e300")), JsonError, kind, JsonError::Kind::typeMismatch);
    EXPECT_THROW_CASE(decodeJson<bool>(parseJson("1")), JsonError, kind, JsonError::Kind::typeMismatch);
    // A number too large for float is reported as corrupt data, unlike the integer cases, which
    // are type mismatches.
    EXPECT_THROW_CASE(decodeJson<float>(parseJson("1e300")), JsonError, kind, JsonError::Kind::dataCorrupted);
    EXPECT_DOUBLE_EQ(decodeJson<double>(parseJson("7")), 7.0);
    // A Date is coded as a bare number, with no object or text around it.
    EXPECT_EQ(decodeJson<Date>(parseJson("12.5")).timeIntervalSinceReferenceDate, 12.5);
    EXPECT_EQ(writeJson(encodeJson(Date { 1.5 })), "1.5");
}
