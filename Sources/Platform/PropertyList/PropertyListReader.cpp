/*
 * Decodes binary property lists in two ways that share their checks: value() builds a whole Json
 * tree, while openArray(), openDictionary(), readKeyAt(), text() and number() let a caller walk
 * the objects and take single values. The constructor validates the trailer, and later reads rely
 * on its sizes and table bounds. enter() charges each object read to a depth limit and an object
 * budget, while strings and data also draw on a byte budget. A container stays marked in progress
 * while open, so each successful open needs its close().
 */
#include "Platform/PropertyList/PropertyListReader.h"

#include "Platform/PropertyList/PropertyList.h"
#include "Platform/PropertyList/PropertyListFormat.h"

#include <cstring>
#include <limits>
#include <unicode/ustring.h>

namespace orvek::platform {

using namespace plist;

namespace {

// Shared strings and data are read once per reference: the bytes they expand to may exceed the
// file's size this many times over, plus a fixed allowance, before the reader refuses the file.
constexpr std::uint64_t expansionFactor = 64;
// A 1000-byte file may expand to 1,048,576 + 64,000 = 1,112,576 bytes.
constexpr std::uint64_t expansionAllowance = 1 << 20;

// For a sound object of a kind the caller did not ask for; damage to the file goes through
// corrupted() instead.
[[noreturn]] void kindMismatch(const char* expected)
{
    throw JsonError(JsonError::Kind::typeMismatch, {}, std::string("expected ") + expected);
}

} // namespace

PropertyListReader::PropertyListReader(
    std::span<const std::uint8_t> bytes, std::span<const std::string_view> keys)
    : m_bytes(bytes)
    , m_keys(keys)
    , m_budget(bytes.size())
    , m_byteBudget(expansionAllowance + expansionFactor * bytes.size())
{
    // At least 40 bytes, 8 of header and 32 of trailer; the subtraction below cannot wrap after
    // this.
    if (m_bytes.size() < header.size() + trailerSize
        || std::memcmp(m_bytes.data(), header.data(), header.size()) != 0)
        corrupted("not a binary property list");
    std::size_t trailer = m_bytes.size() - trailerSize;
    m_offsetSize = m_bytes[trailer + 6];
    m_referenceSize = m_bytes[trailer + 7];
    m_objectCount = bigEndian(trailer + 8, 8);
    m_topObject = bigEndian(trailer + 16, 8);
    m_tableOffset = bigEndian(trailer + 24, 8);
    if (m_offsetSize < 1 || m_offsetSize > 8 || m_referenceSize < 1 || m_referenceSize > 8)
        corrupted("bad offset or reference size");
    if (m_objectCount == 0 || m_topObject >= m_objectCount)
        corrupted("bad object count or top object");
    // At least one object byte must precede the table. Dividing avoids the overflow that a huge
    // count times the offset size could cause: with 10 bytes between table and trailer and 2-byte
    // offsets, 5 objects fit and 6 are refused.
    if (m_tableOffset <= header.size() || m_tableOffset > trailer
        || m_objectCount > (trailer - m_tableOffset) / m_offsetSize)
        corrupted("offset table outside the file");
    // One flag per object. The check above bounds the count by the file's size, so a forged count
    // cannot force a huge allocation.
    m_inProgress.assign(m_objectCount, false);
}

Json PropertyListReader::value(Object object)
{
    // Starts at m_depth, so containers the caller has open count towards the nesting limit.
    return readObject(object.reference, m_depth);
}

// The view points into the file's bytes for an ASCII string and into `storage` for a UTF-16 one,
// so both must outlive it.
std::string_view PropertyListReader::text(Object object, std::string& storage)
{
    std::uint64_t offset = enter(object.reference, m_depth);
    std::uint8_t kind = m_bytes[offset] & 0xF0;
    if (kind != markerASCIIString && kind != markerUTF16String) {
        // Read as usual first, so that damage of its own is reported as such.
        (void)readObjectAt(object.reference, offset, m_depth);
        kindMismatch("a string");
    }
    return readText(offset, storage);
}

double PropertyListReader::number(Object object)
{
    std::uint64_t offset = enter(object.reference, m_depth);
    std::uint8_t marker = m_bytes[offset];
    // An 8-byte real (marker 0x23) is decoded directly, without a Json value; integers and 4-byte
    // reals take the general path below and are converted to double.
    if (marker == (markerReal | 3)) {
        need(offset + 1, 8);
        return std::bit_cast<double>(bigEndian(offset + 1, 8));
    }
    Json value = readObjectAt(object.reference, offset, m_depth);
    if (!value.is_number())
        kindMismatch("a number");
    return value.get<double>();
}

PropertyListReader::Container PropertyListReader::openArray(Object object)
{
    return open(object, markerArray);
}

PropertyListReader::Container PropertyListReader::openDictionary(Object object)
{
    return open(object, markerDictionary);
}

PropertyListReader::Container PropertyListReader::open(Object object, std::uint8_t kind)
{
    std::uint64_t offset = enter(object.reference, m_depth);
    if ((m_bytes[offset] & 0xF0) != kind) {
        (void)readObjectAt(object.reference, offset, m_depth);
        kindMismatch(kind == markerArray ? "an array" : "a dictionary");
    }
    // The object is already open further out, so walking into it again would never end.
    if (m_inProgress[object.reference])
        corrupted("container contains itself");
    Container container { object.reference, 0, 0 };
    container.count = readCount(offset, container.position);
    std::uint64_t references = kind == markerDictionary ? 2 : 1;
    if (container.count > (m_tableOffset - container.position) / m_referenceSize / references)
        corrupted("container runs past the object area");
    // Set only after every check has passed, so a refused container leaves flag and depth as they
    // were and needs no close().
    m_inProgress[object.reference] = true;
    ++m_depth;
    return container;
}

std::size_t PropertyListReader::readKeyAt(std::uint64_t reference)
{
    // Each reference has one possible slot, and references that share a slot replace each other. A
    // replaced key is simply read and matched again.
    KnownKey& known = m_knownKeys[reference % m_knownKeys.size()];
    // The range check sends a reference outside the object table to readKey(), which refuses it,
    // whatever an unfilled slot holds.
    if (known.reference == reference && reference < m_objectCount) {
        // Matched before; this read breaks a limit.
        if (m_depth > maximumDepth)
            corrupted("nesting too deep");
        if (m_budget == 0)
            corrupted("shared objects expand beyond the size of the file");
        --m_budget;
        // A hit is charged like the first read, one object and the same text bytes, so the cache
        // does not loosen the limits.
        spend(known.spent);
        return known.key;
    }
    // The difference after the read is what the key cost: 5 for five ASCII characters, 15 for five
    // UTF-16 units.
    std::uint64_t before = m_byteBudget;
    std::string text = readKey(reference, m_depth);
    std::size_t found = unknownKey;
    for (std::size_t position = 0; position < m_keys.size(); ++position) {
        if (m_keys[position] == text) {
            found = position;
            break;
        }
    }
    // Stored only after a successful read; a key that matches none of m_keys is remembered too, as
    // unknownKey.
    known = { reference, found, before - m_byteBudget };
    return found;
}

void PropertyListReader::close(const Container& container)
{
    // Undoes open(): the container may be opened again afterwards, as shared objects need.
    --m_depth;
    m_inProgress[container.reference] = false;
}

// Makes sure that `size` bytes from `position` lie inside the object area (before the offset
// table).
void PropertyListReader::need(std::uint64_t position, std::uint64_t size) const
{
    // Compares without adding, so a huge size cannot wrap around. With the table at 100 and a
    // position of 90, a size of 10 passes and 11 fails.
    if (position > m_tableOffset || size > m_tableOffset - position)
        corrupted("object runs past the object area");
}

std::uint64_t PropertyListReader::offsetOf(std::uint64_t reference) const
{
    if (reference >= m_objectCount)
        corrupted("reference outside the object table");
    // The constructor checked that the whole table lies before the trailer, so for a valid
    // reference this neither overflows nor leaves the file.
    std::uint64_t offset = bigEndian(m_tableOffset + reference * m_offsetSize, m_offsetSize);
    if (offset < header.size() || offset >= m_tableOffset)
        corrupted("object offset outside the object area");
    return offset;
}

// The count of a data, string or container object at `offset`; `position` is left on the first
// byte after the marker and any count that follows it.
std::uint64_t PropertyListReader::readCount(std::uint64_t offset, std::uint64_t& position) const
{
    std::uint8_t low = m_bytes[offset] & 0x0F;
    position = offset + 1;
    // Marker 0x53 is an ASCII string of 3 bytes. In 5F 10 14 the low bits are 15, so the integer
    // object 10 14 gives the count 20 and `position` ends 3 bytes after the marker.
    if (low != countFollows)
        return low;
    need(position, 1);
    std::uint8_t marker = m_bytes[position];
    if ((marker & 0xF0) != markerInteger || (marker & 0x0F) > 3)
        corrupted("bad count");
    std::size_t size = std::size_t { 1 } << (marker & 0x0F);
    need(position + 1, size);
    std::uint64_t count = bigEndian(position + 1, size);
    // Eight-byte integers are signed in this format, while shorter ones are not.
    if (size == 8 && count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        corrupted("negative count");
    position += 1 + size;
    return count;
}

// The offset of an object about to be read, counted against the depth and object budgets.
std::uint64_t PropertyListReader::enter(std::uint64_t reference, int depth)
{
    if (depth > maximumDepth)
        corrupted("nesting too deep");
    if (m_budget == 0)
        corrupted("shared objects expand beyond the size of the file");
    // Starts at the file's size. Reading each object once cannot use it up, since each has a table
    // entry of at least one byte; only repeated reads can.
    --m_budget;
    return offsetOf(reference);
}

Json PropertyListReader::readObject(std::uint64_t reference, int depth)
{
    return readObjectAt(reference, enter(reference, depth), depth);
}

// A dictionary key: read straight into the text that becomes the member's key, without a value of
// its own in between.
std::string PropertyListReader::readKey(std::uint64_t reference, int depth)
{
    std::uint64_t offset = enter(reference, depth);
    std::uint8_t kind = m_bytes[offset] & 0xF0;
    if (kind == markerASCIIString || kind == markerUTF16String) {
        std::string storage;
        std::string_view text = readText(offset, storage);
        // Equal pointers mean the text was converted into `storage`, which can be moved out;
        // otherwise it is a view of the file and must be copied.
        return text.data() == storage.data() ? std::move(storage) : std::string(text);
    }
    // Anything else is read as usual first, so that its own damage is reported as such.
    (void)readObjectAt(reference, offset, depth);
    corrupted("dictionary key that is not a string");
}

Json PropertyListReader::readObjectAt(std::uint64_t reference, std::uint64_t offset, int depth)
{
    std::uint8_t marker = m_bytes[offset];
    std::uint8_t low = marker & 0x0F;
    switch (marker & 0xF0) {
    case 0x00:
        if (marker == markerFalse || marker == markerTrue)
            return Json(marker == markerTrue);
        corrupted("null or fill object");
    case markerInteger:
        return readInteger(offset, low);
    case markerReal:
        return readReal(offset, low);
    case markerDate & 0xF0:
        if (marker != markerDate)
            corrupted("bad date");
        // The eight bytes are kept undecoded; propertyListDateValue() turns them into a number.
        need(offset + 1, 8);
        return Json::binary(
            std::vector<std::uint8_t>(m_bytes.begin() + static_cast<std::ptrdiff_t>(offset + 1),
                m_bytes.begin() + static_cast<std::ptrdiff_t>(offset + 9)),
            propertyListDateSubtype);
    case markerData: {
        std::uint64_t position = 0;
        std::uint64_t count = readCount(offset, position);
        // Bounds and budget are checked before the copy is allocated, so a forged count fails
        // without taking memory.
        need(position, count);
        spend(count);
        auto begin = m_bytes.begin() + static_cast<std::ptrdiff_t>(position);
        return Json::binary(std::vector<std::uint8_t>(begin, begin + static_cast<std::ptrdiff_t>(count)));
    }
    case markerASCIIString:
    case markerUTF16String: {
        std::string storage;
        std::string_view text = readText(offset, storage);
        return Json(text.data() == storage.data() ? std::move(storage) : std::string(text));
    }
    case markerArray:
    case markerDictionary:
        return readContainer(reference, offset, depth);
    default:
        corrupted("object of an unsupported kind");
    }
}

Json PropertyListReader::readInteger(std::uint64_t offset, std::uint8_t low) const
{
    if (low > 4)
        corrupted("bad integer size");
    std::size_t size = std::size_t { 1 } << low;
    need(offset + 1, size);
    // One to four bytes are unsigned: 10 FF reads as 255. Only at 8 bytes is the top bit a sign,
    // so eight FF bytes read as -1.
    if (size < 8)
        return Json(static_cast<std::int64_t>(bigEndian(offset + 1, size)));
    if (size == 8)
        return Json(static_cast<std::int64_t>(bigEndian(offset + 1, 8)));
    // Sixteen bytes, signed: accepted when the value fits a signed or an unsigned 64-bit number.
    std::uint64_t high = bigEndian(offset + 1, 8);
    std::uint64_t value = bigEndian(offset + 9, 8);
    // A zero upper half means a non-negative number: 2^63 is returned unsigned, while anything up
    // to INT64_MAX stays signed like the shorter sizes.
    if (high == 0) {
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return Json(value);
        return Json(static_cast<std::int64_t>(value));
    }
    // The lower half must have its top bit set too; without it the number lies below INT64_MIN.
    if (high == std::numeric_limits<std::uint64_t>::max() && (value >> 63) == 1)
        return Json(static_cast<std::int64_t>(value));
    corrupted("integer does not fit 64 bits");
}

Json PropertyListReader::readReal(std::uint64_t offset, std::uint8_t low) const
{
    if (low == 2) {
        need(offset + 1, 4);
        return Json(
            static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(bigEndian(offset + 1, 4)))));
    }
    if (low == 3) {
        need(offset + 1, 8);
        return Json(std::bit_cast<double>(bigEndian(offset + 1, 8)));
    }
    corrupted("bad real size");
}

// Counts bytes of string and data values about to be built against the expansion budget.
void PropertyListReader::spend(std::uint64_t size)
{
    // Tested before subtracting, because the unsigned budget would otherwise wrap to a huge value.
    if (size > m_byteBudget)
        corrupted("shared strings and data expand far beyond the size of the file");
    m_byteBudget -= size;
}

std::string_view PropertyListReader::readText(std::uint64_t offset, std::string& storage)
{
    std::uint64_t position = 0;
    std::uint64_t count = readCount(offset, position);
    if ((m_bytes[offset] & 0xF0) == markerASCIIString) {
        need(position, count);
        spend(count);
        const auto* begin = reinterpret_cast<const char*>(m_bytes.data() + position);
        // Eight bytes at a time: any byte with its high bit set is outside ASCII.
        std::uint64_t any = 0;
        std::uint64_t index = 0;
        // Bits are gathered with OR and tested once after the loops. A 20-byte string takes two
        // words and four single bytes; those land in the lowest byte, which the mask covers as
        // well.
        for (; index + 8 <= count; index += 8) {
            std::uint64_t word;
            std::memcpy(&word, begin + index, 8);
            any |= word;
        }
        for (; index < count; ++index)
            any |= static_cast<unsigned char>(begin[index]);
        if (any & 0x8080808080808080ULL)
            corrupted("non-ASCII byte in an ASCII string");
        return { begin, static_cast<std::size_t>(count) };
    }
    // Keeps 2 * count from wrapping before need() checks it.
    if (count > std::numeric_limits<std::uint64_t>::max() / 2)
        corrupted("string too long");
    need(position, 2 * count);
    // ICU takes lengths as int32_t, and the buffer of 3 * count bytes must fit one.
    if (count > static_cast<std::uint64_t>(std::numeric_limits<int32_t>::max() / 3))
        corrupted("string too long");
    // One UTF-16 unit needs at most 3 bytes of UTF-8, and a surrogate pair needs 4 for its two
    // units, so the conversion cannot run out of room.
    spend(3 * count); // the UTF-8 buffer below
    std::u16string units(count, u'\0');
    for (std::uint64_t index = 0; index < count; ++index)
        units[index] = static_cast<char16_t>(bigEndian(position + 2 * index, 2));
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    auto unitCount = static_cast<int32_t>(count);
    storage.assign(3 * count, '\0');
    u_strToUTF8(
        storage.data(), static_cast<int32_t>(storage.size()), &length, units.data(), unitCount, &status);
    // Text that fills the buffer exactly leaves no room for a terminating zero; ICU reports that
    // as a warning, which U_FAILURE does not count.
    if (U_FAILURE(status))
        corrupted("unpaired surrogate in a UTF-16 string");
    storage.resize(static_cast<std::size_t>(length));
    return storage;
}

Json PropertyListReader::readContainer(std::uint64_t reference, std::uint64_t offset, int depth)
{
    // Also catches a container that the caller still holds open, since both ways of reading share
    // the flags.
    if (m_inProgress[reference])
        corrupted("container contains itself");
    std::uint64_t position = 0;
    std::uint64_t count = readCount(offset, position);
    bool dictionary = (m_bytes[offset] & 0xF0) == markerDictionary;
    std::uint64_t references = dictionary ? 2 : 1;
    // Checked before reserve(), so the count is bounded by the file. With 20 bytes left and 2-byte
    // references, an array holds up to 10 elements and a dictionary up to 5 members.
    if (count > (m_tableOffset - position) / m_referenceSize / references)
        corrupted("container runs past the object area");

    m_inProgress[reference] = true;
    Json result = dictionary ? Json::object() : Json::array();
    if (!dictionary) {
        auto& elements = result.get_ref<Json::array_t&>();
        elements.reserve(static_cast<std::size_t>(count));
        for (std::uint64_t index = 0; index < count; ++index)
            elements.push_back(
                readObject(bigEndian(position + index * m_referenceSize, m_referenceSize), depth + 1));
    } else {
        auto& members = result.get_ref<Json::object_t&>();
        for (std::uint64_t index = 0; index < count; ++index) {
            std::string key
                = readKey(bigEndian(position + index * m_referenceSize, m_referenceSize), depth + 1);
            // All key references come first, then all value references: with 3 members and 1-byte
            // references, the first key's reference is at `position` and its value's at `position`
            // + 3.
            std::uint64_t valueReference
                = bigEndian(position + (count + index) * m_referenceSize, m_referenceSize);
            // Writers store keys in sorted order, so the end is the right place almost always; a
            // repeated key keeps its last value.
            auto member = members.emplace_hint(members.end(), std::move(key), Json());
            // Assigned whether or not the key was new, which is what lets the later of two equal
            // keys win.
            member->second = readObject(valueReference, depth + 1);
        }
    }
    // Cleared so that a sibling may refer to the same container again; only nesting inside itself
    // is refused.
    m_inProgress[reference] = false;
    return result;
}

Json readBinaryPropertyList(std::span<const std::uint8_t> bytes)
{
    PropertyListReader reader(bytes);
    // The result owns its text and data, so the input bytes need not outlive this call.
    return reader.value(reader.top());
}

} // namespace orvek::platform
