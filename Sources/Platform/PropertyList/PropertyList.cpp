#include "Platform/PropertyList/PropertyList.h"

#include <bit>
#include <cstring>
#include <limits>
#include <string>
#include <unicode/ustring.h>
#include <utility>

namespace orvek::platform {

namespace {

// Layout of the format: an 8-byte header, the objects, a table of object offsets and a 32-byte
// trailer (6 unused bytes, the offset size, the reference size, then three 8-byte numbers: the
// object count, the top object and where the offset table starts).
constexpr std::string_view header = "bplist00";
constexpr std::size_t trailerSize = 32;
constexpr int maximumDepth = 512;
// Shared strings and data are read once per reference: the bytes they expand to may exceed the
// file's size this many times over, plus a fixed allowance, before the reader refuses the file.
constexpr std::uint64_t expansionFactor = 64;
constexpr std::uint64_t expansionAllowance = 1 << 20;

// Object markers: the high four bits give the kind, the low four bits a size or a count (15 means
// that an integer object with the real count follows).
constexpr std::uint8_t markerFalse = 0x08;
constexpr std::uint8_t markerTrue = 0x09;
constexpr std::uint8_t markerInteger = 0x10;
constexpr std::uint8_t markerReal = 0x20;
constexpr std::uint8_t markerDate = 0x33;
constexpr std::uint8_t markerData = 0x40;
constexpr std::uint8_t markerASCIIString = 0x50;
constexpr std::uint8_t markerUTF16String = 0x60;
constexpr std::uint8_t markerArray = 0xA0;
constexpr std::uint8_t markerDictionary = 0xD0;
constexpr std::uint8_t countFollows = 0x0F;

[[noreturn]] void invalidValue(std::string detail)
{
    throw PropertyListError(PropertyListError::Kind::invalidValue, std::move(detail));
}

[[noreturn]] void corrupted(std::string detail)
{
    throw PropertyListError(PropertyListError::Kind::dataCorrupted, std::move(detail));
}

// Appenders for the scalar arena (std::string) and the output (std::vector<std::uint8_t>).
template <typename Out> void appendByte(Out& out, std::uint64_t byte)
{
    out.push_back(static_cast<typename Out::value_type>(byte & 0xFF));
}

template <typename Out> void appendBigEndian(Out& out, std::uint64_t value, std::size_t size)
{
    for (std::size_t index = size; index > 0; --index)
        appendByte(out, value >> (8 * (index - 1)));
}

// The smallest of 1, 2, 4 and 8 bytes that holds every value below `count` (plistlib's rule).
std::size_t sizeFor(std::uint64_t count)
{
    if (count < (1ULL << 8))
        return 1;
    if (count < (1ULL << 16))
        return 2;
    if (count < (1ULL << 32))
        return 4;
    return 8;
}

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

std::u16string utf16FromUTF8(const std::string& text)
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
    return result;
}

// A hash of a scalar's encoded bytes (a few to a few dozen), eight bytes at a time.
std::uint64_t hashBytes(std::string_view bytes)
{
    constexpr std::uint64_t multiplier = 0x9E3779B97F4A7C15ULL;
    std::uint64_t hash = bytes.size() * multiplier;
    auto mix = [&](std::uint64_t word) {
        hash = (hash ^ word) * multiplier;
        hash ^= hash >> 29;
    };
    std::size_t position = 0;
    for (; position + 8 <= bytes.size(); position += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + position, 8);
        mix(word);
    }
    if (position < bytes.size()) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data() + position, bytes.size() - position);
        mix(word);
    }
    return hash ^ (hash >> 32);
}

// Writes in two passes: flatten() numbers the objects depth first, encoding each distinct scalar
// once into one byte arena (found again through an open-addressing table of object numbers, so no
// scalar is kept as a string or a node of its own); write() then lays out the objects straight
// into the reserved output.
//
// One writer per thread is kept with its tables between calls: tables this size taken fresh from
// the system cost a page fault per 4 KiB, more than the writing itself. Tables grown beyond
// retainedBytes are given back after the call.
class Writer {
public:
    std::vector<std::uint8_t> write(const Json& value)
    {
        reset();
        // Sized once from a count of the value, so that the tables never grow (and copy) on the way.
        Size size;
        measure(value, size, 0);
        m_objects.reserve(size.objects);
        m_references.reserve(size.references);
        flatten(value, 0);

        const std::size_t referenceSize = sizeFor(m_objects.size());
        // Containers: a marker, a count of at most 9 bytes, then their references.
        std::size_t objectArea = header.size() + m_arena.size() + m_references.size() * referenceSize
            + (m_objects.size() - m_scalarCount) * 10;
        std::vector<std::uint8_t> out;
        out.reserve(objectArea + m_objects.size() * sizeFor(objectArea) + trailerSize);
        out.insert(out.end(), header.begin(), header.end());

        m_offsets.reserve(m_objects.size());
        for (const Object& object : m_objects) {
            m_offsets.push_back(out.size());
            if (object.kind == 0) {
                const char* bytes = m_arena.data() + object.begin;
                out.insert(out.end(), bytes, bytes + object.size);
                continue;
            }
            appendMarker(out, object.kind, object.kind == markerDictionary ? object.size / 2 : object.size);
            for (std::size_t index = 0; index < object.size; ++index)
                appendBigEndian(out, m_references[object.begin + index], referenceSize);
        }

        std::uint64_t tableOffset = out.size();
        std::size_t offsetSize = sizeFor(tableOffset);
        for (std::uint64_t offset : m_offsets)
            appendBigEndian(out, offset, offsetSize);
        out.insert(out.end(), 6, 0);
        appendByte(out, offsetSize);
        appendByte(out, referenceSize);
        appendBigEndian(out, m_objects.size(), 8);
        appendBigEndian(out, 0, 8); // the top object is always written first
        appendBigEndian(out, tableOffset, 8);
        return out;
    }

    // Gives the tables back when they hold more than retainedBytes.
    void releaseIfLarge()
    {
        std::size_t bytes = m_arena.capacity() + m_objects.capacity() * sizeof(Object)
            + (m_references.capacity() + m_offsets.capacity()) * sizeof(std::uint64_t)
            + (m_slots.capacity() + m_spareSlots.capacity()) * sizeof(Slot);
        if (bytes > retainedBytes)
            *this = Writer();
    }

private:
    static constexpr std::size_t retainedBytes = 16 << 20;

    void reset()
    {
        m_arena.clear();
        m_scalarEnd = 0;
        m_scalarCount = 0;
        m_objects.clear();
        m_references.clear();
        m_offsets.clear();
        m_slots.assign(initialSlots, Slot {});
    }

    // A scalar (kind 0): its encoded bytes in the arena. A container (its marker kind): the
    // references of its elements (a dictionary's keys, then its values) in m_references.
    struct Object {
        std::uint8_t kind = 0;
        std::size_t begin = 0;
        std::size_t size = 0;
    };

    // A slot of the scalar table: the hash of a scalar's bytes and its object, or empty.
    static constexpr std::uint64_t emptySlot = std::numeric_limits<std::uint64_t>::max();
    static constexpr std::size_t initialSlots = 256;
    struct Slot {
        std::uint64_t hash = 0;
        std::uint64_t object = emptySlot;
    };

    // Upper bounds of the objects (before de-duplication) and references of a value.
    struct Size {
        std::size_t objects = 0;
        std::size_t references = 0;
    };
    static void measure(const Json& value, Size& size, int depth)
    {
        ++size.objects;
        if (depth > maximumDepth)
            return; // flatten() refuses it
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

    std::uint64_t flatten(const Json& value, int depth)
    {
        if (depth > maximumDepth)
            invalidValue("nesting too deep");
        switch (value.type()) {
        case Json::value_t::object: {
            const auto& members = value.get_ref<const Json::object_t&>();
            auto [index, slots] = addContainer(markerDictionary, 2 * members.size());
            std::size_t slot = slots;
            for (const auto& member : members)
                m_references[slot++] = addString(member.first);
            for (const auto& member : members) {
                std::uint64_t reference = flatten(member.second, depth + 1);
                m_references[slot++] = reference;
            }
            return index;
        }
        case Json::value_t::array: {
            const auto& elements = value.get_ref<const Json::array_t&>();
            auto [index, slots] = addContainer(markerArray, elements.size());
            std::size_t slot = slots;
            for (const auto& element : elements) {
                std::uint64_t reference = flatten(element, depth + 1);
                m_references[slot++] = reference;
            }
            return index;
        }
        case Json::value_t::string:
            return addString(value.get_ref<const std::string&>());
        case Json::value_t::boolean:
            appendByte(m_arena, value.get<bool>() ? markerTrue : markerFalse);
            return addScalar();
        case Json::value_t::number_integer: {
            auto number = value.get<std::int64_t>();
            if (number < 0) {
                appendByte(m_arena, markerInteger | 3);
                appendBigEndian(m_arena, static_cast<std::uint64_t>(number), 8);
            } else {
                appendUnsigned(m_arena, static_cast<std::uint64_t>(number));
            }
            return addScalar();
        }
        case Json::value_t::number_unsigned:
            appendUnsigned(m_arena, value.get<std::uint64_t>());
            return addScalar();
        case Json::value_t::number_float:
            appendByte(m_arena, markerReal | 3);
            appendBigEndian(m_arena, std::bit_cast<std::uint64_t>(value.get<double>()), 8);
            return addScalar();
        case Json::value_t::binary: {
            const auto& binary = value.get_binary();
            if (!binary.has_subtype()) {
                appendMarker(m_arena, markerData, binary.size());
            } else if (binary.subtype() == propertyListDateSubtype && binary.size() == 8) {
                appendByte(m_arena, markerDate);
            } else {
                invalidValue("binary value of an unknown subtype");
            }
            m_arena.append(binary.begin(), binary.end());
            return addScalar();
        }
        case Json::value_t::null:
        case Json::value_t::discarded:
            break;
        }
        invalidValue("a property list holds no null value");
    }

    // A new container object and the first of its `count` reference slots, which the caller fills.
    std::pair<std::uint64_t, std::size_t> addContainer(std::uint8_t kind, std::size_t count)
    {
        std::size_t slots = m_references.size();
        m_references.resize(slots + count);
        m_objects.push_back({ kind, slots, count });
        return { m_objects.size() - 1, slots };
    }

    std::uint64_t addString(const std::string& text)
    {
        bool ascii = true;
        for (char character : text)
            ascii = ascii && static_cast<unsigned char>(character) < 0x80;
        if (ascii) {
            appendMarker(m_arena, markerASCIIString, text.size());
            m_arena += text;
        } else {
            std::u16string units = utf16FromUTF8(text);
            appendMarker(m_arena, markerUTF16String, units.size());
            for (char16_t unit : units)
                appendBigEndian(m_arena, unit, 2);
        }
        return addScalar();
    }

    // The object of the scalar encoded at the arena's tail (from m_scalarEnd on): an equal scalar
    // written before (the tail is dropped again), or a new object.
    std::uint64_t addScalar()
    {
        std::string_view bytes = std::string_view(m_arena).substr(m_scalarEnd);
        std::uint64_t hash = hashBytes(bytes);
        // At most half the slots are taken, so an empty slot always ends the probe.
        const std::size_t mask = m_slots.size() - 1;
        std::size_t index = static_cast<std::size_t>(hash) & mask;
        for (; m_slots[index].object != emptySlot; index = (index + 1) & mask) {
            const Slot& slot = m_slots[index];
            if (slot.hash != hash)
                continue;
            const Object& existing = m_objects[slot.object];
            if (std::string_view(m_arena).substr(existing.begin, existing.size) == bytes) {
                m_arena.resize(m_scalarEnd);
                return slot.object;
            }
        }
        std::uint64_t object = m_objects.size();
        m_objects.push_back({ 0, m_scalarEnd, bytes.size() });
        m_slots[index] = { hash, object };
        m_scalarEnd = m_arena.size();
        if (2 * ++m_scalarCount > m_slots.size())
            growSlots();
        return object;
    }

    // Doubles the scalar table. It grows with the distinct scalars rather than being sized for
    // every object up front: most objects are repeated keys and values, and a table that large
    // costs more to clear at every call than the lookups it serves.
    void growSlots()
    {
        m_spareSlots.assign(2 * m_slots.size(), Slot {});
        const std::size_t mask = m_spareSlots.size() - 1;
        for (const Slot& slot : m_slots) {
            if (slot.object == emptySlot)
                continue;
            std::size_t index = static_cast<std::size_t>(slot.hash) & mask;
            while (m_spareSlots[index].object != emptySlot)
                index = (index + 1) & mask;
            m_spareSlots[index] = slot;
        }
        std::swap(m_slots, m_spareSlots);
    }

    std::string m_arena;
    std::size_t m_scalarEnd = 0; // where the next scalar is encoded
    std::size_t m_scalarCount = 0;
    std::vector<Object> m_objects;
    std::vector<std::uint64_t> m_references;
    std::vector<std::uint64_t> m_offsets;
    std::vector<Slot> m_slots; // a power of two in size
    std::vector<Slot> m_spareSlots; // the table's next size while it grows
};

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes)
        : m_bytes(bytes)
        , m_budget(bytes.size())
        , m_byteBudget(expansionAllowance + expansionFactor * bytes.size())
    {
    }

    Json read()
    {
        if (m_bytes.size() < header.size() + trailerSize
            || std::memcmp(m_bytes.data(), header.data(), header.size()) != 0)
            corrupted("not a binary property list");
        std::size_t trailer = m_bytes.size() - trailerSize;
        m_offsetSize = m_bytes[trailer + 6];
        m_referenceSize = m_bytes[trailer + 7];
        m_objectCount = bigEndian(trailer + 8, 8);
        std::uint64_t topObject = bigEndian(trailer + 16, 8);
        m_tableOffset = bigEndian(trailer + 24, 8);
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_referenceSize < 1 || m_referenceSize > 8)
            corrupted("bad offset or reference size");
        if (m_objectCount == 0 || topObject >= m_objectCount)
            corrupted("bad object count or top object");
        if (m_tableOffset <= header.size() || m_tableOffset > trailer
            || m_objectCount > (trailer - m_tableOffset) / m_offsetSize)
            corrupted("offset table outside the file");
        m_inProgress.assign(m_objectCount, false);
        return readObject(topObject, 0);
    }

private:
    std::uint64_t bigEndian(std::size_t position, std::size_t size) const
    {
        std::uint64_t value = 0;
        for (std::size_t index = 0; index < size; ++index)
            value = (value << 8) | m_bytes[position + index];
        return value;
    }

    // Makes sure that `size` bytes from `position` lie inside the object area (before the
    // offset table).
    void need(std::uint64_t position, std::uint64_t size) const
    {
        if (position > m_tableOffset || size > m_tableOffset - position)
            corrupted("object runs past the object area");
    }

    std::uint64_t offsetOf(std::uint64_t reference) const
    {
        if (reference >= m_objectCount)
            corrupted("reference outside the object table");
        std::uint64_t offset = bigEndian(m_tableOffset + reference * m_offsetSize, m_offsetSize);
        if (offset < header.size() || offset >= m_tableOffset)
            corrupted("object offset outside the object area");
        return offset;
    }

    // The count of a data, string or container object at `offset`; `position` is left on the
    // first byte after the marker and any count that follows it.
    std::uint64_t readCount(std::uint64_t offset, std::uint64_t& position) const
    {
        std::uint8_t low = m_bytes[offset] & 0x0F;
        position = offset + 1;
        if (low != countFollows)
            return low;
        need(position, 1);
        std::uint8_t marker = m_bytes[position];
        if ((marker & 0xF0) != markerInteger || (marker & 0x0F) > 3)
            corrupted("bad count");
        std::size_t size = std::size_t { 1 } << (marker & 0x0F);
        need(position + 1, size);
        std::uint64_t count = bigEndian(position + 1, size);
        if (size == 8 && count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            corrupted("negative count");
        position += 1 + size;
        return count;
    }

    // The offset of an object about to be read, counted against the depth and object budgets.
    std::uint64_t enter(std::uint64_t reference, int depth)
    {
        if (depth > maximumDepth)
            corrupted("nesting too deep");
        if (m_budget == 0)
            corrupted("shared objects expand beyond the size of the file");
        --m_budget;
        return offsetOf(reference);
    }

    Json readObject(std::uint64_t reference, int depth)
    {
        return readObjectAt(reference, enter(reference, depth), depth);
    }

    // A dictionary key: read straight into the text that becomes the member's key, without a
    // value of its own in between.
    std::string readKey(std::uint64_t reference, int depth)
    {
        std::uint64_t offset = enter(reference, depth);
        std::uint8_t kind = m_bytes[offset] & 0xF0;
        if (kind == markerASCIIString || kind == markerUTF16String)
            return readString(offset);
        // Anything else is read as usual first, so that its own damage is reported as such.
        (void)readObjectAt(reference, offset, depth);
        corrupted("dictionary key that is not a string");
    }

    Json readObjectAt(std::uint64_t reference, std::uint64_t offset, int depth)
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
            need(offset + 1, 8);
            return Json::binary(
                std::vector<std::uint8_t>(m_bytes.begin() + static_cast<std::ptrdiff_t>(offset + 1),
                    m_bytes.begin() + static_cast<std::ptrdiff_t>(offset + 9)),
                propertyListDateSubtype);
        case markerData: {
            std::uint64_t position = 0;
            std::uint64_t count = readCount(offset, position);
            need(position, count);
            spend(count);
            auto begin = m_bytes.begin() + static_cast<std::ptrdiff_t>(position);
            return Json::binary(std::vector<std::uint8_t>(begin, begin + static_cast<std::ptrdiff_t>(count)));
        }
        case markerASCIIString:
        case markerUTF16String:
            return Json(readString(offset));
        case markerArray:
        case markerDictionary:
            return readContainer(reference, offset, depth);
        default:
            corrupted("object of an unsupported kind");
        }
    }

    Json readInteger(std::uint64_t offset, std::uint8_t low) const
    {
        if (low > 4)
            corrupted("bad integer size");
        std::size_t size = std::size_t { 1 } << low;
        need(offset + 1, size);
        if (size < 8)
            return Json(static_cast<std::int64_t>(bigEndian(offset + 1, size)));
        if (size == 8)
            return Json(static_cast<std::int64_t>(bigEndian(offset + 1, 8)));
        // Sixteen bytes, signed: accepted when the value fits a signed or an unsigned 64-bit number.
        std::uint64_t high = bigEndian(offset + 1, 8);
        std::uint64_t value = bigEndian(offset + 9, 8);
        if (high == 0) {
            if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return Json(value);
            return Json(static_cast<std::int64_t>(value));
        }
        if (high == std::numeric_limits<std::uint64_t>::max() && (value >> 63) == 1)
            return Json(static_cast<std::int64_t>(value));
        corrupted("integer does not fit 64 bits");
    }

    Json readReal(std::uint64_t offset, std::uint8_t low) const
    {
        if (low == 2) {
            need(offset + 1, 4);
            return Json(static_cast<double>(
                std::bit_cast<float>(static_cast<std::uint32_t>(bigEndian(offset + 1, 4)))));
        }
        if (low == 3) {
            need(offset + 1, 8);
            return Json(std::bit_cast<double>(bigEndian(offset + 1, 8)));
        }
        corrupted("bad real size");
    }

    // Counts bytes of string and data values about to be built against the expansion budget.
    void spend(std::uint64_t size)
    {
        if (size > m_byteBudget)
            corrupted("shared strings and data expand far beyond the size of the file");
        m_byteBudget -= size;
    }

    std::string readString(std::uint64_t offset)
    {
        std::uint64_t position = 0;
        std::uint64_t count = readCount(offset, position);
        auto begin = m_bytes.begin() + static_cast<std::ptrdiff_t>(position);
        if ((m_bytes[offset] & 0xF0) == markerASCIIString) {
            need(position, count);
            spend(count);
            std::string text(begin, begin + static_cast<std::ptrdiff_t>(count));
            for (char character : text) {
                if (static_cast<unsigned char>(character) >= 0x80)
                    corrupted("non-ASCII byte in an ASCII string");
            }
            return text;
        }
        if (count > std::numeric_limits<std::uint64_t>::max() / 2)
            corrupted("string too long");
        need(position, 2 * count);
        if (count > static_cast<std::uint64_t>(std::numeric_limits<int32_t>::max() / 3))
            corrupted("string too long");
        spend(3 * count); // the UTF-8 buffer below
        std::u16string units(count, u'\0');
        for (std::uint64_t index = 0; index < count; ++index)
            units[index] = static_cast<char16_t>(bigEndian(position + 2 * index, 2));
        UErrorCode status = U_ZERO_ERROR;
        int32_t length = 0;
        auto unitCount = static_cast<int32_t>(count);
        std::string text(3 * count, '\0');
        u_strToUTF8(
            text.data(), static_cast<int32_t>(text.size()), &length, units.data(), unitCount, &status);
        if (U_FAILURE(status))
            corrupted("unpaired surrogate in a UTF-16 string");
        text.resize(static_cast<std::size_t>(length));
        return text;
    }

    Json readContainer(std::uint64_t reference, std::uint64_t offset, int depth)
    {
        if (m_inProgress[reference])
            corrupted("container contains itself");
        std::uint64_t position = 0;
        std::uint64_t count = readCount(offset, position);
        bool dictionary = (m_bytes[offset] & 0xF0) == markerDictionary;
        std::uint64_t references = dictionary ? 2 : 1;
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
                std::uint64_t valueReference
                    = bigEndian(position + (count + index) * m_referenceSize, m_referenceSize);
                // Writers store keys in sorted order, so the end is the right place almost always;
                // a repeated key keeps its last value.
                auto member = members.emplace_hint(members.end(), std::move(key), Json());
                member->second = readObject(valueReference, depth + 1);
            }
        }
        m_inProgress[reference] = false;
        return result;
    }

    std::span<const std::uint8_t> m_bytes;
    // Objects that may still be read (shared objects count once per reference).
    std::uint64_t m_budget;
    // Bytes of strings and data that may still be built.
    std::uint64_t m_byteBudget;
    std::size_t m_offsetSize = 0;
    std::size_t m_referenceSize = 0;
    std::uint64_t m_objectCount = 0;
    std::uint64_t m_tableOffset = 0;
    // Containers being read, to refuse one that contains itself.
    std::vector<bool> m_inProgress;
};

} // namespace

Json propertyListDate(Date date)
{
    std::string bytes;
    appendBigEndian(bytes, std::bit_cast<std::uint64_t>(date.timeIntervalSinceReferenceDate), 8);
    return Json::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), propertyListDateSubtype);
}

std::optional<Date> propertyListDateValue(const Json& value)
{
    if (!value.is_binary())
        return std::nullopt;
    const auto& binary = value.get_binary();
    if (!binary.has_subtype() || binary.subtype() != propertyListDateSubtype || binary.size() != 8)
        return std::nullopt;
    std::uint64_t bits = 0;
    for (std::uint8_t byte : binary)
        bits = (bits << 8) | byte;
    return Date { std::bit_cast<double>(bits) };
}

std::vector<std::uint8_t> writeBinaryPropertyList(const Json& value)
{
    thread_local Writer writer;
    struct Release {
        Writer& writer;
        ~Release() { writer.releaseIfLarge(); }
    } release { writer };
    return writer.write(value);
}

Json readBinaryPropertyList(std::span<const std::uint8_t> bytes)
{
    return Reader(bytes).read();
}

} // namespace orvek::platform
