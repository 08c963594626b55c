#include "Platform/PropertyList/PropertyListWriter.h"

#include "Platform/PropertyList/PropertyList.h"
#include "Platform/PropertyList/PropertyListFormat.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>
#include <unicode/ustring.h>
#include <utility>

namespace orvek::platform {

using namespace plist;

namespace {

// The scalar table's size at the start of every call (a multiple of its groups of eight): it
// doubles when more than seven eighths of its slots are taken (a denser table is read from the
// caches more often than a sparser one costs in longer probes).
constexpr std::size_t initialSlots = 8192;
// How much memory from a record's first map node on is fetched ahead of adding it.
constexpr std::size_t recordBytesAhead = 1024;
// Bytes kept free past the end of the arena, so that a short scalar is copied out as one word.
constexpr std::size_t arenaSlack = 16;
// Tables grown beyond this are given back after a call: tables this size taken fresh from the
// system cost a page fault per 4 KiB, more than the writing itself, so smaller ones are kept.
constexpr std::size_t retainedBytes = 16 << 20;

using Encoded = PropertyListWriter::Encoded;

// A non-negative integer object in its smallest form: 1, 2 or 4 unsigned bytes, else 8. The
// marker's low bits give the size as a power of two.
template <typename Out> void appendUnsigned(Out& out, std::uint64_t value)
{
    if (value < (1ULL << 63)) {
        std::size_t size = sizeFor(value);
        appendByte(out, markerInteger | std::countr_zero(size));
        appendBigEndian(out, value, size);
    } else {
        // Eight-byte integers are signed, so larger values take the 16-byte form.
        appendByte(out, markerInteger | 4);
        appendBigEndian(out, 0, 8);
        appendBigEndian(out, value, 8);
    }
}

template <typename Out> void appendMarker(Out& out, std::uint8_t kind, std::uint64_t count)
{
    if (count < countFollows) {
        appendByte(out, kind | count);
    } else {
        appendByte(out, kind | countFollows);
        appendUnsigned(out, count);
    }
}

static_assert(std::endian::native == std::endian::little, "encodings are assembled as little-endian words");

inline std::uint64_t loadWord(const char* bytes)
{
    std::uint64_t word;
    std::memcpy(&word, bytes, 8);
    return word;
}

inline void storeWord(char* bytes, std::uint64_t word)
{
    std::memcpy(bytes, &word, 8);
}

// The encodings below are stored as whole words, never byte by byte: the word loads that hash,
// compare and copy them right after then take the stored words as they are, where a word
// assembled from single-byte stores would wait for them to reach the cache first.

// A marker followed by the low `size` (1 to 8) bytes of `value`, most significant first.
inline void encodeNumber(Encoded& out, std::uint64_t marker, std::uint64_t value, std::size_t size)
{
    const std::uint64_t bytes = __builtin_bswap64(value) >> (8 * (8 - size));
    storeWord(out.bytes, marker | bytes << 8);
    storeWord(out.bytes + 8, bytes >> 56);
    out.size = 1 + size;
}

inline void encodeUnsigned(Encoded& out, std::uint64_t value)
{
    if (value < (1ULL << 63)) {
        std::size_t size = sizeFor(value);
        encodeNumber(out, markerInteger | std::countr_zero(size), value, size);
    } else {
        appendUnsigned(out, value);
    }
}

// A string's, data's or container's marker with its count.
inline void encodeMarker(Encoded& out, std::uint8_t kind, std::uint64_t count)
{
    if (count < countFollows) {
        storeWord(out.bytes, kind | count);
        out.size = 1;
    } else if (count < (1ULL << 32)) {
        std::size_t size = sizeFor(count);
        const std::uint64_t bytes = __builtin_bswap64(count) >> (8 * (8 - size));
        storeWord(out.bytes, (kind | countFollows) | (markerInteger | std::countr_zero(size)) << 8 | bytes << 16);
        out.size = 2 + size;
    } else {
        appendMarker(out, kind, count);
    }
}

constexpr std::uint64_t lowBytes = 0x0101010101010101ULL;
constexpr std::uint64_t highBits = 0x8080808080808080ULL;

// A scalar's control byte in the table: seven bits of its hash, and the high bit that tells a
// taken slot from an empty one (0).
inline std::uint64_t controlByte(std::uint64_t hash)
{
    return 0x80 | (hash & 0x7F);
}

// The high bit of each byte of `word` that is zero, and no other bit.
inline std::uint64_t zeroBytes(std::uint64_t word)
{
    return ~(((word & ~highBits) + ~highBits) | word | ~highBits);
}

// Whether the `size` bytes at `left` and at `right` are equal, compared from the last word (where
// texts of one kind, such as numbered file names, differ) and the first.
[[gnu::always_inline]] inline bool sameBytes(const char* left, const char* right, std::size_t size)
{
    if (size >= 8) {
        if (loadWord(left + size - 8) != loadWord(right + size - 8))
            return false;
        if (size <= 16)
            return loadWord(left) == loadWord(right);
        return std::memcmp(left, right, size - 8) == 0;
    }
    for (std::size_t index = 0; index < size; ++index) {
        if (left[index] != right[index])
            return false;
    }
    return true;
}

// Whether the `prefix.size` bytes at `bytes` (followed by at least 16 readable bytes) are those of
// `prefix`, compared a word at a time (the prefix's unused bytes are zero).
inline bool prefixMatches(const char* bytes, const Encoded& prefix)
{
    auto firstBytes = [](std::uint64_t word, std::size_t count) {
        return count >= 8 ? word : word & ((std::uint64_t { 1 } << (8 * count)) - 1);
    };
    if (prefix.size <= 8)
        return firstBytes(loadWord(bytes), prefix.size) == loadWord(prefix.bytes);
    if (prefix.size <= 16) {
        return loadWord(bytes) == loadWord(prefix.bytes)
            && firstBytes(loadWord(bytes + 8), prefix.size - 8) == loadWord(prefix.bytes + 8);
    }
    return std::memcmp(bytes, prefix.bytes, prefix.size) == 0;
}

void utf16FromUTF8(std::string_view text, std::string& units)
{
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max()))
        invalidValue("text too long");
    auto sourceLength = static_cast<int32_t>(text.size());
    u_strFromUTF8(nullptr, 0, &length, text.data(), sourceLength, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        invalidValue("text is not well-formed UTF-8");
    std::u16string result(static_cast<std::size_t>(length), u'\0');
    status = U_ZERO_ERROR;
    u_strFromUTF8(result.data(), length, &length, text.data(), sourceLength, &status);
    if (U_FAILURE(status))
        invalidValue("text is not well-formed UTF-8");
    units.clear();
    units.reserve(2 * result.size());
    for (char16_t unit : result)
        appendBigEndian(units, unit, 2);
}

constexpr std::uint64_t hashMultiplier = 0x9E3779B97F4A7C15ULL;

inline std::uint64_t mixWord(std::uint64_t hash, std::uint64_t word)
{
    hash = (hash ^ word) * hashMultiplier;
    return hash ^ (hash >> 29);
}

inline std::uint64_t loadHalf(const char* bytes)
{
    std::uint32_t half;
    std::memcpy(&half, bytes, 4);
    return half;
}

// A hash of a few to a few dozen bytes, eight at a time; every byte read is also ORed into
// `bits`, whose high bits then tell whether the text is ASCII. The bytes after the last whole word
// are read in at most two loads of four bytes that stay within the text (loads that reach past a
// text written by whole words and halves could not take those stores as they are).
std::uint64_t hashBytes(std::uint64_t hash, std::string_view bytes, std::uint64_t& bits)
{
    hash ^= bytes.size() * hashMultiplier;
    const char* data = bytes.data();
    const std::size_t size = bytes.size();
    std::size_t position = 0;
    for (; position + 8 <= size; position += 8) {
        const std::uint64_t word = loadWord(data + position);
        bits |= word;
        hash = mixWord(hash, word);
    }
    const std::size_t rest = size - position;
    if (rest == 0)
        return hash;
    std::uint64_t word;
    if (rest >= 4) {
        word = loadHalf(data + position) | loadHalf(data + size - 4) << (8 * (rest - 4));
    } else {
        word = static_cast<unsigned char>(data[position]);
        if (rest > 1)
            word |= std::uint64_t { static_cast<unsigned char>(data[position + 1]) } << 8;
        if (rest > 2)
            word |= std::uint64_t { static_cast<unsigned char>(data[position + 2]) } << 16;
    }
    bits |= word;
    return mixWord(hash, word);
}

// Upper bounds of the objects (before de-duplication) and references of a value.
struct Size {
    std::size_t objects = 0;
    std::size_t references = 0;
};

void measure(const Json& value, Size& size, int depth)
{
    ++size.objects;
    if (depth > maximumDepth)
        return; // value() refuses it
    if (value.is_object()) {
        const auto& members = value.get_ref<const Json::object_t&>();
        size.objects += members.size();
        size.references += 2 * members.size();
        for (const auto& member : members)
            measure(member.second, size, depth + 1);
    } else if (value.is_array()) {
        const auto& elements = value.get_ref<const Json::array_t&>();
        size.references += elements.size();
        for (const auto& element : elements)
            measure(element, size, depth + 1);
    }
}

} // namespace

std::vector<std::uint8_t> PropertyListWriter::write(const std::function<void(PropertyListWriter&)>& build)
{
    std::vector<std::uint8_t> out;
    write(build, out);
    return out;
}

void PropertyListWriter::write(const std::function<void(PropertyListWriter&)>& build, std::vector<std::uint8_t>& out)
{
    thread_local PropertyListWriter threadWriter;
    // A build that writes another property list on the way gets a writer of its own.
    PropertyListWriter ownWriter;
    PropertyListWriter& writer = threadWriter.m_busy ? ownWriter : threadWriter;
    struct Release {
        PropertyListWriter& writer;
        ~Release()
        {
            writer.m_busy = false;
            writer.releaseIfLarge();
        }
    } release { writer };
    writer.m_busy = true;
    try {
        writer.reset();
        build(writer);
        writer.finish(out);
    } catch (...) {
        out.clear();
        throw;
    }
}

void PropertyListWriter::reset()
{
    useTable(initialSlots);
    if (m_arena.size() < 4096 + arenaSlack)
        m_arena.resize(4096 + arenaSlack);
    m_arenaSize = 0;
    m_containerBytes = 0;
    m_recent.fill(Recent {});
    m_members.clear();
    m_scalars.clear();
    m_objects.clear();
    m_referenceCount = 0;
}

// Makes an empty table of `slots` slots in the store not in use, so that the current table stays
// readable while the new one is filled. Only the control bytes are emptied: an object number is
// read only where its control byte was set in this call.
void PropertyListWriter::useTable(std::size_t slots)
{
    m_tableInUse = 1 - m_tableInUse;
    Table& table = m_tables[m_tableInUse];
    if (table.control.size() < slots) {
        table.control.resize(slots);
        table.objects.resize(slots);
    }
    std::memset(table.control.data(), 0, slots);
    m_control = table.control.data();
    m_slotObjects = table.objects.data();
    m_groupMask = slots / 8 - 1;
}

void PropertyListWriter::reserveFor(const Json& value)
{
    // A writer that kept its tables from earlier calls lets them grow when needed; a fresh one is
    // sized from a count of the value, so that its tables never grow (and copy) on the way.
    if (m_objects.capacity() != 0)
        return;
    Size size;
    measure(value, size, 0);
    m_objects.reserve(size.objects);
    m_references.resize(size.references);
}

void PropertyListWriter::releaseIfLarge()
{
    std::size_t bytes = m_arena.capacity() + m_objects.capacity() * sizeof(Object)
        + m_references.capacity() * sizeof(std::uint32_t)
        + (m_tables[0].control.capacity() + m_tables[1].control.capacity())
            * (sizeof(std::uint8_t) + sizeof(std::uint32_t))
        + m_scalars.capacity() * sizeof(Scalar) + m_units.capacity();
    if (bytes > retainedBytes)
        *this = PropertyListWriter();
}

// Writes the objects from `out` on and their offsets from `out + objectArea` on, in one pass:
// each scalar's bytes as they are in the arena, each container's marker, count and references.
template <std::size_t ReferenceSize, std::size_t OffsetSize>
void PropertyListWriter::layOut(std::uint8_t* out, std::size_t objectArea) const
{
    auto putBigEndian = [](std::uint8_t* at, std::uint64_t value, auto size) {
        for (std::size_t index = 0; index < size; ++index)
            at[index] = static_cast<std::uint8_t>(value >> (8 * (size - 1 - index)));
    };
    std::uint8_t* cursor = out + header.size();
    std::uint8_t* offsets = out + objectArea;
    // Up to here a scalar of at most 16 bytes is copied as two words: the bytes written past
    // its end are overwritten by the objects after it.
    const std::size_t wordCopyEnd = objectArea >= 16 ? objectArea - 16 : 0;
    const char* arena = m_arena.data();
    const std::uint32_t* references = m_references.data();
    for (const Object& object : m_objects) {
        putBigEndian(offsets, static_cast<std::uint64_t>(cursor - out), std::integral_constant<std::size_t, OffsetSize> {});
        offsets += OffsetSize;
        if (object.kind == 0) {
            const char* bytes = arena + object.begin;
            if (object.size <= 16 && static_cast<std::size_t>(cursor - out) <= wordCopyEnd) {
                storeWord(reinterpret_cast<char*>(cursor), loadWord(bytes));
                storeWord(reinterpret_cast<char*>(cursor) + 8, loadWord(bytes + 8));
            } else {
                std::memcpy(cursor, bytes, object.size);
            }
            cursor += object.size;
            continue;
        }
        Encoded marker;
        encodeMarker(marker, object.kind, object.kind == markerDictionary ? object.size / 2 : object.size);
        if (static_cast<std::size_t>(cursor - out) <= wordCopyEnd) {
            std::memcpy(cursor, marker.bytes, 8);
            std::memcpy(cursor + 8, marker.bytes + 8, 8);
        } else {
            std::memcpy(cursor, marker.bytes, marker.size);
        }
        cursor += marker.size;
        // Read into locals first: the stores through `cursor` could otherwise be taken to change
        // the object's count.
        const std::uint32_t* reference = references + object.begin;
        const std::uint32_t* const end = reference + object.size;
        for (; reference != end; ++reference) {
            putBigEndian(cursor, *reference, std::integral_constant<std::size_t, ReferenceSize> {});
            cursor += ReferenceSize;
        }
    }
}

void PropertyListWriter::finish(std::vector<std::uint8_t>& out)
{
    // Every size is known before a byte is written: the objects' area (the scalars' bytes, the
    // containers' markers and counts and their references), then the offsets, then the trailer.
    const std::size_t referenceSize = sizeFor(m_objects.size());
    const std::size_t objectArea = header.size() + m_arenaSize + m_containerBytes
        + m_referenceCount * referenceSize;
    const std::size_t offsetSize = sizeFor(objectArea);
    // Every byte is written below, so the buffer's storage is taken as it is: only what it grows
    // by is zeroed first, and a buffer too small is emptied before it grows, so that its old
    // bytes are not copied along.
    const std::size_t size = objectArea + m_objects.size() * offsetSize + trailerSize;
    if (out.capacity() < size)
        out.clear();
    out.resize(size);
    std::memcpy(out.data(), header.data(), header.size());

    auto withOffsets = [&](auto referenceBytes) {
        constexpr std::size_t references = decltype(referenceBytes)::value;
        switch (offsetSize) {
        case 1:
            return layOut<references, 1>(out.data(), objectArea);
        case 2:
            return layOut<references, 2>(out.data(), objectArea);
        case 4:
            return layOut<references, 4>(out.data(), objectArea);
        default:
            return layOut<references, 8>(out.data(), objectArea);
        }
    };
    switch (referenceSize) {
    case 1:
        withOffsets(std::integral_constant<std::size_t, 1> {});
        break;
    case 2:
        withOffsets(std::integral_constant<std::size_t, 2> {});
        break;
    default:
        withOffsets(std::integral_constant<std::size_t, 4> {});
        break;
    }

    std::uint8_t* cursor = out.data() + objectArea + m_objects.size() * offsetSize;
    auto putBigEndian = [&](std::uint64_t value, std::size_t size) {
        for (std::size_t index = size; index > 0; --index)
            *cursor++ = static_cast<std::uint8_t>(value >> (8 * (index - 1)));
    };
    putBigEndian(0, 6);
    putBigEndian(offsetSize, 1);
    putBigEndian(referenceSize, 1);
    putBigEndian(m_objects.size(), 8);
    putBigEndian(0, 8); // the top object is always written first
    putBigEndian(objectArea, 8); // where the offsets start
}

std::uint64_t PropertyListWriter::string(std::string_view text)
{
    // Encoded as ASCII, which the pass that hashes the text confirms.
    Encoded prefix;
    encodeMarker(prefix, markerASCIIString, text.size());
    std::uint64_t bits = 0;
    const std::uint64_t hash = scalarHash(prefix, text, bits);
    if ((bits & highBits) == 0)
        return addScalar(prefix, text, hash);
    prefix = {};
    utf16FromUTF8(text, m_units);
    encodeMarker(prefix, markerUTF16String, m_units.size() / 2);
    return addScalar(prefix, m_units);
}

std::uint64_t PropertyListWriter::real(double value)
{
    Encoded encoded;
    encodeNumber(encoded, markerReal | 3, std::bit_cast<std::uint64_t>(value), 8);
    return addScalar(encoded);
}

std::uint64_t PropertyListWriter::integer(std::int64_t value)
{
    if (value >= 0)
        return unsignedInteger(static_cast<std::uint64_t>(value));
    Encoded encoded;
    encodeNumber(encoded, markerInteger | 3, static_cast<std::uint64_t>(value), 8);
    return addScalar(encoded);
}

std::uint64_t PropertyListWriter::unsignedInteger(std::uint64_t value)
{
    Encoded encoded;
    encodeUnsigned(encoded, value);
    return addScalar(encoded);
}

std::uint64_t PropertyListWriter::boolean(bool value)
{
    Encoded encoded;
    storeWord(encoded.bytes, value ? markerTrue : markerFalse);
    encoded.size = 1;
    return addScalar(encoded);
}

std::uint64_t PropertyListWriter::date(Date date)
{
    Encoded encoded;
    encodeNumber(encoded, markerDate, std::bit_cast<std::uint64_t>(date.timeIntervalSinceReferenceDate), 8);
    return addScalar(encoded);
}

std::uint64_t PropertyListWriter::value(const Json& value, int depth)
{
    if (depth > maximumDepth)
        invalidValue("nesting too deep");
    switch (value.type()) {
    case Json::value_t::object: {
        const auto& members = value.get_ref<const Json::object_t&>();
        const std::size_t count = members.size();
        Container container = addContainer(markerDictionary, 2 * count);
        // The members listed once, so that the keys and then the values are each read by index
        // rather than by walking the map again. Read through m_members at each use: the values'
        // own members are listed after these, which may move the list.
        const std::size_t base = m_members.size();
        for (const auto& member : members)
            m_members.push_back(&member);
        addAll(count, container.slot, depth, Position::dictionaryKey,
            [&](std::size_t index) -> const std::string& { return m_members[base + index]->first; });
        addAll(count, container.slot + count, depth, Position::dictionaryValue,
            [&](std::size_t index) -> const Json& { return m_members[base + index]->second; });
        m_members.resize(base);
        return container.object;
    }
    case Json::value_t::array: {
        const auto& elements = value.get_ref<const Json::array_t&>();
        Container container = addContainer(markerArray, elements.size());
        addAll(elements.size(), container.slot, depth, Position::arrayElement,
            [&](std::size_t index) -> const Json& { return elements[index]; });
        return container.object;
    }
    case Json::value_t::string:
        return string(value.get_ref<const std::string&>());
    case Json::value_t::boolean:
        return boolean(value.get<bool>());
    case Json::value_t::number_integer:
        return integer(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
        return unsignedInteger(value.get<std::uint64_t>());
    case Json::value_t::number_float:
        return real(value.get<double>());
    case Json::value_t::binary: {
        const auto& binary = value.get_binary();
        Encoded prefix;
        const std::string_view bytes(reinterpret_cast<const char*>(binary.data()), binary.size());
        if (!binary.has_subtype()) {
            encodeMarker(prefix, markerData, binary.size());
            return addScalar(prefix, bytes);
        }
        if (binary.subtype() == propertyListDateSubtype && binary.size() == 8) {
            // Encoded whole, as date() encodes it, so that an equal date added either way is
            // hashed alike and stored once.
            std::uint64_t bits = 0;
            for (char byte : bytes)
                bits = bits << 8 | static_cast<unsigned char>(byte);
            encodeNumber(prefix, markerDate, bits, 8);
            return addScalar(prefix);
        }
        invalidValue("binary value of an unknown subtype");
    }
    case Json::value_t::null:
    case Json::value_t::discarded:
        break;
    }
    invalidValue("a property list holds no null value");
}

PropertyListWriter::Container PropertyListWriter::array(std::size_t count)
{
    return addContainer(markerArray, count);
}

PropertyListWriter::Container PropertyListWriter::dictionary(std::span<const std::string_view> keys)
{
    Container container = addContainer(markerDictionary, 2 * keys.size());
    for (std::size_t index = 0; index < keys.size(); ++index)
        set(container.slot + index, string(keys[index]));
    container.slot += keys.size();
    return container;
}

PropertyListWriter::Container PropertyListWriter::dictionary(std::size_t count)
{
    return addContainer(markerDictionary, 2 * count);
}

bool PropertyListWriter::prepareString(std::string_view text, Prepared& prepared)
{
    prepared.prefix = {};
    encodeMarker(prepared.prefix, markerASCIIString, text.size());
    prepared.text = text;
    return true;
}

bool PropertyListWriter::prepare(const Json& value, Prepared& prepared)
{
    Encoded& encoded = prepared.prefix;
    encoded = {};
    prepared.text = {};
    switch (value.type()) {
    case Json::value_t::string:
        return prepareString(value.get_ref<const std::string&>(), prepared);
    case Json::value_t::boolean:
        storeWord(encoded.bytes, *value.get_ptr<const Json::boolean_t*>() ? markerTrue : markerFalse);
        encoded.size = 1;
        return true;
    case Json::value_t::number_integer: {
        const std::int64_t number = *value.get_ptr<const Json::number_integer_t*>();
        if (number >= 0)
            encodeUnsigned(encoded, static_cast<std::uint64_t>(number));
        else
            encodeNumber(encoded, markerInteger | 3, static_cast<std::uint64_t>(number), 8);
        return true;
    }
    case Json::value_t::number_unsigned:
        encodeUnsigned(encoded, *value.get_ptr<const Json::number_unsigned_t*>());
        return true;
    case Json::value_t::number_float:
        encodeNumber(encoded, markerReal | 3, std::bit_cast<std::uint64_t>(*value.get_ptr<const Json::number_float_t*>()), 8);
        return true;
    default:
        return false; // containers, and what value() refuses or writes on its own
    }
}

std::uint64_t PropertyListWriter::scalarHash(const Encoded& prefix, std::string_view text)
{
    std::uint64_t bits = 0;
    return scalarHash(prefix, text, bits);
}

std::uint64_t PropertyListWriter::scalarHash(const Encoded& prefix, std::string_view text, std::uint64_t& bits)
{
    // The prefix a word at a time (its unused bytes are zero), then the text.
    std::uint64_t hash = mixWord(prefix.size * hashMultiplier, loadWord(prefix.bytes));
    if (prefix.size > 8) {
        hash = mixWord(hash, loadWord(prefix.bytes + 8));
        if (prefix.size > 16)
            hash = mixWord(hash, loadWord(prefix.bytes + 16));
    }
    if (!text.empty())
        hash = hashBytes(hash, text, bits);
    // A final mix, so that the low bits that pick a slot depend on every input bit.
    hash ^= hash >> 33;
    hash *= 0xFF51AFD7ED558CCDULL;
    hash ^= hash >> 33;
    return hash;
}

// A list of records (dictionaries) is walked map node by map node, each a load that waits for
// memory, and the next node's address is known only once the last one has arrived. So the map of
// the record two places ahead is fetched while this one is added, and so is the memory from the
// first node of the next one on: a record built in one go (as toJSON() and the Json parser build
// them) has its nodes and texts allocated one after the other, and 1 KiB holds most records'
// whole. A prefetch of memory the record does not own is harmless: it never faults.
template <typename Get>
[[gnu::always_inline]] inline void PropertyListWriter::fetchAhead(std::size_t count, std::size_t index, Get get)
{
    if (index + 2 < count) {
        if (const auto* members = get(index + 2).template get_ptr<const Json::object_t*>())
            __builtin_prefetch(members);
    }
    if (index + 1 < count) {
        if (const auto* members = get(index + 1).template get_ptr<const Json::object_t*>(); members && !members->empty()) {
            const char* node = reinterpret_cast<const char*>(&*members->begin());
            for (std::size_t offset = 0; offset < recordBytesAhead; offset += 64)
                __builtin_prefetch(node + offset);
        }
    }
}

template <typename Get>
void PropertyListWriter::addAll(std::size_t count, std::size_t slot, int depth, Position position, Get get)
{
    // A few scalars at a time: first each one's bytes and hash, with its slot of the table fetched
    // ahead, then each added in order (containers written in their place). The table of a large
    // record outgrows the processor's caches, and the lookups of a group then wait for memory
    // together rather than one after the other.
    //
    // A dictionary's keys, and many of its values, are those of the dictionary of the same size
    // before it (records of one kind): each is first compared with the scalar last added at its
    // place in a dictionary of its size, which finds it without hashing or a table lookup.
    using Element = std::decay_t<decltype(get(0))>;
    constexpr bool keys = std::is_same_v<Element, std::string>;
    constexpr std::size_t group = 8;
    enum class Kind : std::uint8_t { scalar, found, other };
    // Left unset: prepare() sets what each use reads, and zeroing every call's whole group
    // costs more than most dictionaries' members.
    union Group {
        Group() { }
        Prepared scalars[group];
    } unset;
    Prepared* const prepared = unset.scalars;
    Kind kinds[group];
    const bool scalarsAllowed = keys || depth + 1 <= maximumDepth; // value() refuses deeper ones
    const bool remembered = position != Position::arrayElement;
    auto recentFor = [&](std::size_t index) -> Recent& {
        std::size_t place = position == Position::dictionaryKey ? index : count + index;
        return m_recent[(count * 31 + place) & (recentCount - 1)];
    };
    for (std::size_t first = 0; first < count; first += group) {
        const std::size_t end = std::min(count, first + group);
        for (std::size_t index = first; index < end; ++index) {
            Prepared& scalar = prepared[index - first];
            Kind& kind = kinds[index - first];
            bool ready;
            if constexpr (keys)
                ready = prepareString(get(index), scalar);
            else
                ready = scalarsAllowed && prepare(get(index), scalar);
            if (!ready) {
                kind = Kind::other;
                continue;
            }
            if (remembered && scalar.prefix.size <= 16) {
                const Recent& recent = recentFor(index);
                if (recent.size == scalar.prefix.size && recent.head[0] == loadWord(scalar.prefix.bytes)
                    && recent.head[1] == loadWord(scalar.prefix.bytes + 8)
                    && recent.textSize == scalar.text.size()
                    && sameBytes(m_arena.data() + recent.text, scalar.text.data(), recent.textSize)) {
                    kind = Kind::found;
                    scalar.hash = recent.object; // the object found, rather than a hash
                    continue;
                }
            }
            std::uint64_t bits = 0;
            scalar.hash = scalarHash(scalar.prefix, scalar.text, bits);
            if ((bits & highBits) != 0) {
                kind = Kind::other; // a string that is not ASCII
                continue;
            }
            kind = Kind::scalar;
            prefetchSlot(scalar.hash);
        }
        for (std::size_t index = first; index < end; ++index) {
            const Prepared& scalar = prepared[index - first];
            std::uint64_t reference;
            switch (kinds[index - first]) {
            case Kind::found:
                reference = scalar.hash;
                break;
            case Kind::scalar:
                reference = addScalar(scalar.prefix, scalar.text, scalar.hash);
                if (remembered && scalar.prefix.size <= 16) {
                    recentFor(index) = { { loadWord(scalar.prefix.bytes), loadWord(scalar.prefix.bytes + 8) },
                        m_objects[reference].begin + scalar.prefix.size, scalar.text.size(), scalar.prefix.size,
                        static_cast<std::uint32_t>(reference) };
                }
                break;
            default:
                if constexpr (keys) {
                    reference = string(get(index));
                } else {
                    if (position == Position::arrayElement)
                        fetchAhead(count, index, get);
                    reference = value(get(index), depth + 1);
                }
                break;
            }
            set(slot++, reference);
        }
    }
}

PropertyListWriter::Container PropertyListWriter::addContainer(std::uint8_t kind, std::size_t count)
{
    if (m_objects.size() >= objectLimit || count >= objectLimit)
        invalidValue("too many objects");
    // The references are set before the file is laid out, so new ones are left as they are.
    const std::size_t slots = m_referenceCount;
    if (m_references.size() - slots < count)
        m_references.resize(std::max(2 * m_references.size(), slots + count));
    m_referenceCount = slots + count;
    m_objects.push_back({ slots, static_cast<std::uint32_t>(count), kind });
    const std::size_t elements = kind == markerDictionary ? count / 2 : count;
    m_containerBytes += elements < countFollows ? 1 : 2 + sizeFor(elements);
    return { m_objects.size() - 1, slots };
}


std::uint64_t PropertyListWriter::addScalar(const Encoded& prefix, std::string_view text)
{
    return addScalar(prefix, text, scalarHash(prefix, text));
}

std::uint64_t PropertyListWriter::addScalar(const Encoded& prefix, std::string_view text, std::uint64_t hash)
{
    const std::size_t size = prefix.size + text.size();
    const std::uint64_t tags = controlByte(hash) * lowBytes;
    // At most seven eighths of the slots are taken, so a group with an empty slot always ends
    // the probe: an equal scalar would have taken a slot in it or before it.
    std::size_t group = (hash >> 7) & m_groupMask;
    std::size_t slot;
    for (;; group = (group + 1) & m_groupMask) {
        const std::uint64_t control = loadWord(reinterpret_cast<const char*>(m_control + 8 * group));
        for (std::uint64_t matches = zeroBytes(control ^ tags); matches != 0; matches &= matches - 1) {
            const std::uint32_t object = m_slotObjects[8 * group + std::countr_zero(matches) / 8];
            const Object& existing = m_objects[object];
            const char* bytes = m_arena.data() + existing.begin;
            if (existing.size == size && prefixMatches(bytes, prefix)
                && sameBytes(bytes + prefix.size, text.data(), text.size()))
                return object;
        }
        if (const std::uint64_t empty = zeroBytes(control); empty != 0) {
            slot = 8 * group + std::countr_zero(empty) / 8;
            break;
        }
    }
    const std::uint64_t object = m_objects.size();
    if (object >= objectLimit || size >= objectLimit)
        invalidValue("too many objects");
    if (m_arena.size() - m_arenaSize < size + arenaSlack)
        m_arena.resize(std::max(2 * m_arena.size(), m_arenaSize + size + arenaSlack));
    char* end = m_arena.data() + m_arenaSize;
    // prefix.size bytes, and zeros that the arena's slack takes.
    storeWord(end, loadWord(prefix.bytes));
    storeWord(end + 8, loadWord(prefix.bytes + 8));
    if (prefix.size > 16)
        std::memcpy(end + 16, prefix.bytes + 16, prefix.size - 16);
    if (!text.empty())
        std::memcpy(end + prefix.size, text.data(), text.size());
    m_objects.push_back({ m_arenaSize, static_cast<std::uint32_t>(size), 0 });
    m_arenaSize += size;
    // Listed before its slot is taken, so that a slot never holds a scalar the list lacks.
    m_scalars.push_back({ hash, static_cast<std::uint32_t>(object) });
    m_control[slot] = static_cast<std::uint8_t>(controlByte(hash));
    m_slotObjects[slot] = static_cast<std::uint32_t>(object);
    if (8 * m_scalars.size() > 7 * 8 * (m_groupMask + 1))
        growTable();
    return object;
}

// Doubles the scalar table, filling the new one from the list of distinct scalars.
void PropertyListWriter::growTable()
{
    useTable(2 * 8 * (m_groupMask + 1));
    for (const Scalar& scalar : m_scalars) {
        std::size_t group = (scalar.hash >> 7) & m_groupMask;
        std::uint64_t empty;
        while ((empty = zeroBytes(loadWord(reinterpret_cast<const char*>(m_control + 8 * group)))) == 0)
            group = (group + 1) & m_groupMask;
        const std::size_t slot = 8 * group + std::countr_zero(empty) / 8;
        m_control[slot] = static_cast<std::uint8_t>(controlByte(scalar.hash));
        m_slotObjects[slot] = scalar.object;
    }
}

std::vector<std::uint8_t> writeBinaryPropertyList(const Json& value)
{
    return PropertyListWriter::write([&](PropertyListWriter& writer) {
        writer.reserveFor(value);
        writer.value(value);
    });
}

} // namespace orvek::platform
