/*
 * Encodes sessions and their list rows as binary property lists and decodes them again. On
 * writing, an Encoder walks the members of each record and hands them straight to the
 * property-list writer, without a Json tree for the whole record. On reading, decode() first tries
 * a Decoder that works directly on the reader; if that refuses the bytes, they are decoded again
 * through Json and fromJSON, which yields the record or the error the caller sees. Both directions
 * share the Key enum and its name table.
 */
#include "CaptureCore/Session/StoredRecords.h"

#include "Platform/PropertyList/PropertyList.h"
#include "Platform/PropertyList/PropertyListReader.h"
#include "Platform/PropertyList/PropertyListWriter.h"

#include <algorithm>
#include <array>

namespace orvek {

namespace {

using platform::PropertyListReader;
using platform::PropertyListWriter;
using Object = PropertyListReader::Object;

// Every key of the records coded here; a key's position in keyNames is its Key.
enum Key : std::size_t {
    // The order here must match keyNames entry by entry: writing looks up the name by this number,
    // and reading gets the number back as a position in that table.
    ai,
    aiSelected,
    aiTitle,
    audioOffset,
    automatic,
    captures,
    createdAt,
    customTitle,
    displayID,
    duration,
    editedNugget,
    editedSpeech,
    end,
    endTime,
    endedAt,
    filename,
    frameCount,
    gestures,
    highlight,
    id,
    keyframeCount,
    kind,
    manual,
    notice,
    numberedStrokeCount,
    options,
    repeatedAt,
    retentionDays,
    screenshotCount,
    speech,
    start,
    state,
    strokes,
    text,
    time,
    title,
    version,
    x,
    y,
};
constexpr std::string_view keyNames[] = {
    "ai",
    "aiSelected",
    "aiTitle",
    "audioOffset",
    "automatic",
    "captures",
    "createdAt",
    "customTitle",
    "displayID",
    "duration",
    "editedNugget",
    "editedSpeech",
    "end",
    "endTime",
    "endedAt",
    "filename",
    "frameCount",
    "gestures",
    "highlight",
    "id",
    "keyframeCount",
    "kind",
    "manual",
    "notice",
    "numberedStrokeCount",
    "options",
    "repeatedAt",
    "retentionDays",
    "screenshotCount",
    "speech",
    "start",
    "state",
    "strokes",
    "text",
    "time",
    "title",
    "version",
    "x",
    "y",
};
// There are 39 names for the keys 0 to 38. This catches a missing or extra name, but not two
// swapped ones, and it holds only while y stays the last key.
static_assert(std::size(keyNames) == y + 1);

// ---- Writing ----------------------------------------------------------------------------------

// Lays out the records as the property-list writer lays out their Json form: each record lists its
// members once, in the byte order of their keys (the order of a Json object), and the list is
// walked to count them, to add their keys and to add their values.
class Encoder {
public:
    explicit Encoder(PropertyListWriter& writer)
        : m_writer(writer)
    {
    }

    // Writes one dictionary and returns its object. All keys come first, then all values: with 3
    // members, the keys take slot to slot + 2 and the values slot + 3 to slot + 5. The three walks
    // must visit the same members in the same order, or keys and values no longer pair up.
    template <typename Record> std::uint64_t record(const Record& record)
    {
        std::size_t count = 0;
        // Counts without calling the value functions, so nothing is written yet; absent optional
        // members are not visited and not counted.
        members(record, [&](Key, auto&&) { ++count; });
        auto container = m_writer.dictionary(count);
        std::size_t slot = container.slot;
        members(record, [&](Key key, auto&&) { m_writer.set(slot++, keyObject(key)); });
        members(record, [&](Key, auto&& value) {
            std::uint64_t object = value();
            m_writer.set(slot++, object);
        });
        return container.object;
    }

    // `write` writes one element and returns its object, which goes into the slot at the element's
    // index. An empty list still gives an array, with count 0.
    template <typename Element, typename Write>
    std::uint64_t list(const std::vector<Element>& elements, Write&& write)
    {
        auto container = m_writer.array(elements.size());
        for (std::size_t index = 0; index < elements.size(); ++index) {
            std::uint64_t object = write(elements[index]);
            m_writer.set(container.slot + index, object);
        }
        return container.object;
    }

    template <typename Element> std::uint64_t list(const std::vector<Element>& elements)
    {
        return list(elements, [&](const Element& element) { return record(element); });
    }

    // The object of a key's text: equal strings are one object, so each key is looked up once.
    std::uint64_t keyObject(Key key)
    {
        // A reference into the cache, so the assignment below fills the entry for later calls. In
        // a session with 100 captures, "filename" goes to the writer once.
        std::uint64_t& object = m_keyObjects[key];
        if (object == none)
            object = m_writer.string(keyNames[key]);
        return object;
    }

    // Caches the words as keyObject caches the keys. The enum's value is the index, so it has to
    // stay below the 4 entries of m_kindObjects.
    std::uint64_t kindObject(CaptureKind kind)
    {
        std::uint64_t& object = m_kindObjects[static_cast<std::size_t>(kind)];
        if (object == none)
            object = m_writer.string(toString(kind));
        return object;
    }

    std::uint64_t uuid(const platform::UUID& id)
    {
        // Kept in a local, since the view passed to string() points into it.
        auto text = id.uuidCharacters();
        return m_writer.string({ text.data(), text.size() });
    }

    // Member lists, in key order: visit(key, value), where value() writes the member's value and
    // returns its object.
    template <typename Visit> void members(const Session& session, Visit&& visit)
    {
        // Needed only for the AI result, which goes through its Json form; the other dates are
        // written by m_writer.date.
        const DateCoding& dates = DateCoding::propertyListDates();
        // Optional members are skipped when absent rather than written as null. Their place in the
        // sequence still follows the byte order of the keys, so a new member goes where its name
        // sorts: "endedAt" after "editedSpeech" and before "frameCount".
        if (session.ai)
            visit(ai, [&] { return m_writer.value(toJSON(*session.ai, dates), 1); });
        visit(audioOffset, [&] { return m_writer.real(session.audioOffset); });
        visit(captures, [&] { return list(session.captures); });
        visit(createdAt, [&] { return m_writer.date(session.createdAt); });
        if (session.customTitle)
            visit(customTitle, [&] { return m_writer.string(*session.customTitle); });
        visit(duration, [&] { return m_writer.real(session.duration); });
        if (session.editedNugget)
            visit(editedNugget, [&] { return m_writer.value(toJSON(*session.editedNugget), 1); });
        if (session.editedSpeech)
            visit(editedSpeech, [&] { return list(*session.editedSpeech); });
        if (session.endedAt)
            visit(endedAt, [&] { return m_writer.date(*session.endedAt); });
        visit(frameCount, [&] { return m_writer.integer(session.frameCount); });
        visit(id, [&] { return uuid(session.id); });
        visit(keyframeCount, [&] { return m_writer.integer(session.keyframeCount); });
        visit(notice, [&] { return m_writer.string(session.notice); });
        visit(options, [&] { return record(session.options); });
        visit(retentionDays, [&] { return m_writer.integer(session.retentionDays); });
        visit(speech, [&] { return list(session.speech); });
        visit(state, [&] { return m_writer.string(session.state); });
        visit(version, [&] { return m_writer.integer(session.version); });
    }

    // A field added to the row needs an entry here, in Decoder::read and in the JSON functions of
    // SessionSummary, because decode() may take either path.
    template <typename Visit> void members(const SessionSummary& summary, Visit&& visit)
    {
        if (summary.aiTitle)
            visit(aiTitle, [&] { return m_writer.string(*summary.aiTitle); });
        visit(createdAt, [&] { return m_writer.date(summary.createdAt); });
        if (summary.customTitle)
            visit(customTitle, [&] { return m_writer.string(*summary.customTitle); });
        visit(duration, [&] { return m_writer.real(summary.duration); });
        visit(id, [&] { return uuid(summary.id); });
        visit(keyframeCount, [&] { return m_writer.integer(summary.keyframeCount); });
        visit(screenshotCount, [&] { return m_writer.integer(summary.screenshotCount); });
        visit(title, [&] { return m_writer.string(summary.title); });
    }

    template <typename Visit> void members(const Capture& capture, Visit&& visit)
    {
        if (capture.aiSelected)
            visit(aiSelected, [&] { return m_writer.boolean(*capture.aiSelected); });
        visit(displayID, [&] { return m_writer.unsignedInteger(capture.displayID); });
        if (capture.endTime)
            visit(endTime, [&] { return m_writer.real(*capture.endTime); });
        visit(filename, [&] { return m_writer.string(capture.filename); });
        if (capture.highlight)
            visit(highlight, [&] { return m_writer.value(toJSON(*capture.highlight), 3); });
        visit(id, [&] { return uuid(capture.id); });
        visit(kind, [&] { return kindObject(capture.kind); });
        if (capture.numberedStrokeCount)
            visit(numberedStrokeCount, [&] { return m_writer.integer(*capture.numberedStrokeCount); });
        // A list that is present but empty is still written, so it reads back as present and not
        // as absent.
        if (capture.repeatedAt)
            visit(repeatedAt,
                [&] { return list(*capture.repeatedAt, [&](double time) { return m_writer.real(time); }); });
        // Two levels: an array of strokes, each an array of point dictionaries. An empty stroke
        // stays in as an empty array.
        visit(strokes, [&] {
            return list(capture.strokes, [&](const std::vector<Point>& stroke) { return list(stroke); });
        });
        visit(time, [&] { return m_writer.real(capture.time); });
    }

    template <typename Visit> void members(const Speech& speech, Visit&& visit)
    {
        visit(end, [&] { return m_writer.real(speech.end); });
        visit(start, [&] { return m_writer.real(speech.start); });
        visit(text, [&] { return m_writer.string(speech.text); });
    }

    template <typename Visit> void members(const Point& point, Visit&& visit)
    {
        visit(time, [&] { return m_writer.real(point.time); });
        visit(x, [&] { return m_writer.real(point.x); });
        visit(y, [&] { return m_writer.real(point.y); });
    }

    template <typename Visit> void members(const CaptureOptions& options, Visit&& visit)
    {
        visit(automatic, [&] { return m_writer.boolean(options.automatic); });
        visit(gestures, [&] { return m_writer.boolean(options.gestures); });
        visit(manual, [&] { return m_writer.boolean(options.manual); });
    }

private:
    static constexpr std::uint64_t none = ~std::uint64_t { 0 };

    PropertyListWriter& m_writer;
    // Filled with `none` rather than left at zero, as 0 would be taken for an object already
    // written.
    std::array<std::uint64_t, y + 1> m_keyObjects = filled<y + 1>();
    std::array<std::uint64_t, 4> m_kindObjects = filled<4>();

    template <std::size_t Size> static std::array<std::uint64_t, Size> filled()
    {
        std::array<std::uint64_t, Size> result;
        result.fill(none);
        return result;
    }
};

template <typename Record> void write(const Record& record, std::vector<std::uint8_t>& out)
{
    // The Encoder is made inside the callback, so it starts with empty caches for the writer it is
    // given.
    PropertyListWriter::write([&](PropertyListWriter& writer) { Encoder(writer).record(record); }, out);
}

// ---- Reading ----------------------------------------------------------------------------------

constexpr std::uint64_t bits(std::initializer_list<Key> keys)
{
    // One bit per key: ai is 0 and aiTitle is 2, so bits({ ai, aiTitle }) is 1 + 4 = 5. The
    // highest key, y, is 38 and would not fit a 32-bit shift; 64 bits leave room for keys up to
    // 63.
    std::uint64_t result = 0;
    for (Key key : keys)
        result |= std::uint64_t { 1 } << key;
    return result;
}

// Thrown on anything the direct path does not take; the keyed path then says what is wrong.
struct Refused { };

// Decodes the records straight from the reader. It reads every object the keyed path reads (the
// values of keys it does not use included), so the reader's checks and limits apply alike; any
// value the keyed path would refuse is refused here too, without saying why.
class Decoder {
public:
    // With keyNames given, the reader reports each key as its position in that table, which is the
    // Key used in the switches below.
    explicit Decoder(std::span<const std::uint8_t> bytes)
        : m_reader(bytes, keyNames)
    {
    }

    template <typename Record> void top(Record& record) { read(m_reader.top(), record); }

private:
    // Reads the members of one dictionary in whatever order they are stored. `member` stores a
    // value and returns true, or returns false for a key the record does not have. Once all are
    // read, `required` is checked, so a missing required key refuses the record while a missing
    // optional one leaves its field at its default.
    template <typename Record, typename Member>
    void dictionary(Object object, std::uint64_t required, Member&& member)
    {
        std::uint64_t seen = 0;
        m_reader.members(object, [&](std::size_t key, Object value) {
            // Marks keys of other records too; the mask with `required` below drops them. A Speech
            // with start, end and title but no text therefore still fails.
            seen |= std::uint64_t { 1 } << key;
            if (!member(static_cast<Key>(key), value))
                (void)m_reader.value(value); // a key of another record
        });
        if ((seen & required) != required)
            throw Refused {};
    }

    // A value through its Json form and the keyed path's own decoding: numbers and booleans
    // without an allocation, and the few members that only have a Json coding.
    template <typename T> T keyed(Object object) { return platform::decodeJson<T>(m_reader.value(object)); }

    // Copied at once, because the view may lie in m_storage, which the next UTF-16 string
    // overwrites.
    std::string string(Object object) { return std::string(m_reader.text(object, m_storage)); }

    platform::UUID uuid(Object object)
    {
        // Text that is not a UUID refuses the record instead of giving an empty id.
        auto result = platform::UUID::fromString(m_reader.text(object, m_storage));
        if (!result)
            throw Refused {};
        return *result;
    }

    platform::Date date(Object object)
    {
        return DateCoding::propertyListDates().decode(m_reader.value(object));
    }

    // A list, with storage reserved for no more elements than the objects left to read allow
    // (each element takes at least `objectsPerElement` of them).
    template <typename Element, typename Read>
    std::vector<Element> list(Object object, std::uint64_t objectsPerElement, Read&& read)
    {
        auto array = m_reader.openArray(object);
        std::vector<Element> result;
        // The stored count is not taken at its word: if it says 1,000,000 but 700 objects are left
        // and each element needs 7, room for 100 is reserved. The vector still grows beyond that
        // if need be.
        result.reserve(
            static_cast<std::size_t>(std::min(array.count, m_reader.objectsLeft() / objectsPerElement)));
        for (std::uint64_t index = 0; index < array.count; ++index)
            read(m_reader.element(array, index), result.emplace_back()); // decoded in place
        m_reader.close(array);
        return result;
    }

    // A record's dictionary: the object itself, its keys and their values.
    template <typename Record> std::vector<Record> records(Object object, std::uint64_t requiredKeys)
    {
        // One object for the dictionary and two for each required key: 7 for a Speech or Point, 13
        // for a Capture. Optional members only raise the real need above this minimum.
        return list<Record>(
            object, 1 + 2 * requiredKeys, [&](Object element, Record& record) { read(element, record); });
    }

    void read(Object object, Session& session)
    {
        const DateCoding& dates = DateCoding::propertyListDates();
        // The five members missing here, ai, endedAt, customTitle, editedSpeech and editedNugget,
        // are those the Encoder writes only when present. The two lists must agree, or a session
        // without one of them would be refused here.
        constexpr std::uint64_t required = bits({ version, id, createdAt, duration, audioOffset,
            retentionDays, options, speech, captures, frameCount, keyframeCount, state, notice });
        dictionary<Session>(object, required, [&](Key key, Object value) {
            switch (key) {
            case version:
                // Integers go through keyed(), which applies the same decoding as the keyed path,
                // so a value that path refuses is refused here as well.
                session.version = keyed<std::int64_t>(value);
                return true;
            case id:
                session.id = uuid(value);
                return true;
            case createdAt:
                session.createdAt = date(value);
                return true;
            case endedAt:
                session.endedAt = date(value);
                return true;
            case duration:
                session.duration = m_reader.number(value);
                return true;
            case audioOffset:
                session.audioOffset = m_reader.number(value);
                return true;
            case retentionDays:
                session.retentionDays = keyed<std::int64_t>(value);
                return true;
            case options:
                read(value, session.options);
                return true;
            case speech:
                // The 3 is the number of required keys in read() for Speech; change it with them.
                session.speech = records<Speech>(value, 3);
                return true;
            case ai: {
                // keyed() cannot be used here, as it passes no date form and the dates in an AI
                // result need the property-list one. The result is decoded into a local first and
                // moved in once complete.
                Json json = m_reader.value(value);
                if (!json.is_object())
                    throw Refused {};
                AIResult result;
                fromJSON(json, result, dates);
                session.ai = std::move(result);
                return true;
            }
            case captures:
                session.captures = records<Capture>(value, 6);
                return true;
            case frameCount:
                session.frameCount = keyed<std::int64_t>(value);
                return true;
            case keyframeCount:
                session.keyframeCount = keyed<std::int64_t>(value);
                return true;
            case state:
                session.state = string(value);
                return true;
            case notice:
                session.notice = string(value);
                return true;
            case customTitle:
                session.customTitle = string(value);
                return true;
            case editedSpeech:
                session.editedSpeech = records<Speech>(value, 3);
                return true;
            case editedNugget:
                session.editedNugget = keyed<AINugget>(value);
                return true;
            default:
                return false;
            }
        });
    }

    void read(Object object, SessionSummary& summary)
    {
        // customTitle and aiTitle are left out, as a row may have neither.
        constexpr std::uint64_t required
            = bits({ id, createdAt, duration, title, screenshotCount, keyframeCount });
        dictionary<SessionSummary>(object, required, [&](Key key, Object value) {
            switch (key) {
            case id:
                summary.id = uuid(value);
                return true;
            case createdAt:
                summary.createdAt = date(value);
                return true;
            case duration:
                summary.duration = m_reader.number(value);
                return true;
            case title:
                summary.title = string(value);
                return true;
            case customTitle:
                summary.customTitle = string(value);
                return true;
            case aiTitle:
                summary.aiTitle = string(value);
                return true;
            case screenshotCount:
                summary.screenshotCount = keyed<std::int64_t>(value);
                return true;
            case keyframeCount:
                summary.keyframeCount = keyed<std::int64_t>(value);
                return true;
            default:
                return false;
            }
        });
    }

    void read(Object object, Capture& capture)
    {
        // The optional members are endTime, numberedStrokeCount, highlight, repeatedAt and
        // aiSelected; without an entry they keep the value they have in the new Capture that
        // list() appended.
        constexpr std::uint64_t required = bits({ id, time, filename, kind, displayID, strokes });
        dictionary<Capture>(object, required, [&](Key key, Object value) {
            switch (key) {
            case id:
                capture.id = uuid(value);
                return true;
            case time:
                capture.time = m_reader.number(value);
                return true;
            case endTime:
                capture.endTime = m_reader.number(value);
                return true;
            case filename:
                capture.filename = string(value);
                return true;
            case kind: {
                auto word = fromString<CaptureKind>(m_reader.text(value, m_storage));
                if (!word)
                    throw Refused {};
                capture.kind = *word;
                return true;
            }
            case displayID:
                capture.displayID = keyed<std::uint32_t>(value);
                return true;
            case strokes:
                // A stroke may be empty and then takes just its own array object, hence 1 per
                // stroke; each of its points takes at least 7.
                capture.strokes = list<std::vector<Point>>(value, 1,
                    [&](Object stroke, std::vector<Point>& points) { points = records<Point>(stroke, 3); });
                return true;
            case numberedStrokeCount:
                capture.numberedStrokeCount = keyed<std::int64_t>(value);
                return true;
            case highlight:
                capture.highlight = keyed<GestureHighlight>(value);
                return true;
            case repeatedAt:
                capture.repeatedAt = keyed<std::vector<double>>(value);
                return true;
            case aiSelected:
                capture.aiSelected = keyed<bool>(value);
                return true;
            default:
                return false;
            }
        });
    }

    void read(Object object, Speech& segment)
    {
        dictionary<Speech>(object, bits({ start, end, text }), [&](Key key, Object value) {
            switch (key) {
            case start:
                segment.start = m_reader.number(value);
                return true;
            case end:
                segment.end = m_reader.number(value);
                return true;
            case text:
                segment.text = string(value);
                return true;
            default:
                return false;
            }
        });
    }

    void read(Object object, Point& point)
    {
        dictionary<Point>(object, bits({ x, y, time }), [&](Key key, Object value) {
            switch (key) {
            case x:
                point.x = m_reader.number(value);
                return true;
            case y:
                point.y = m_reader.number(value);
                return true;
            case time:
                point.time = m_reader.number(value);
                return true;
            default:
                return false;
            }
        });
    }

    void read(Object object, CaptureOptions& captureOptions)
    {
        // All three switches are required: a record that lacks one is refused, not filled with a
        // default.
        dictionary<CaptureOptions>(object, bits({ automatic, manual, gestures }), [&](Key key, Object value) {
            switch (key) {
            case automatic:
                captureOptions.automatic = keyed<bool>(value);
                return true;
            case manual:
                captureOptions.manual = keyed<bool>(value);
                return true;
            case gestures:
                captureOptions.gestures = keyed<bool>(value);
                return true;
            default:
                return false;
            }
        });
    }

    PropertyListReader m_reader;
    std::string m_storage; // the text of a UTF-16 string while it is read
};

// Tries the direct path, then the keyed one. `record` is assigned only after a complete decode, so
// if the keyed path throws, the caller's record keeps its old content. Other errors of the direct
// path, such as std::bad_alloc, are not caught and reach the caller at once.
template <typename Record> void decode(std::span<const std::uint8_t> bytes, Record& record)
{
    try {
        Record decoded;
        Decoder(bytes).top(decoded);
        record = std::move(decoded);
        return;
    } catch (const Refused&) {
    } catch (const platform::PropertyListError&) {
    } catch (const platform::JsonError&) {
    }
    Record decoded;
    // Reads the same bytes from the start. Its result is final: a record that only the direct path
    // refused is returned, and a broken one throws the error that says what is wrong.
    fromJSON(platform::readBinaryPropertyList(bytes), decoded, DateCoding::propertyListDates());
    record = std::move(decoded);
}

} // namespace

std::vector<std::uint8_t> storedBytes(const Session& session)
{
    std::vector<std::uint8_t> out;
    write(session, out);
    return out;
}

std::vector<std::uint8_t> storedBytes(const SessionSummary& summary)
{
    std::vector<std::uint8_t> out;
    write(summary, out);
    return out;
}

void storedBytes(const Session& session, std::vector<std::uint8_t>& out)
{
    write(session, out);
}

void storedBytes(const SessionSummary& summary, std::vector<std::uint8_t>& out)
{
    write(summary, out);
}

// If this throws, `session` is unchanged, as decode() assigns it last.
void decodeStored(std::span<const std::uint8_t> bytes, Session& session)
{
    decode(bytes, session);
}

void decodeStored(std::span<const std::uint8_t> bytes, SessionSummary& summary)
{
    decode(bytes, summary);
}

} // namespace orvek
