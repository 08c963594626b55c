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

constexpr std::size_t initialSlots = 256;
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

// A hash of a few to a few dozen bytes, eight at a time.
std::uint64_t hashBytes(std::uint64_t hash, std::string_view bytes)
{
    constexpr std::uint64_t multiplier = 0x9E3779B97F4A7C15ULL;
    hash ^= bytes.size() * multiplier;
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
        // Assembled byte by byte: a copy of a variable size into the word stalls its next load.
        std::uint64_t word = 0;
        for (std::size_t shift = 0; position < bytes.size(); ++position, shift += 8)
            word |= std::uint64_t { static_cast<unsigned char>(bytes[position]) } << shift;
        mix(word);
    }
    return hash;
}

bool isASCII(std::string_view text)
{
    unsigned char any = 0;
    for (char character : text)
        any |= static_cast<unsigned char>(character);
    return any < 0x80;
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
    writer.reset();
    build(writer);
    return writer.finish();
}

void PropertyListWriter::reset()
{
    // The scalar table keeps the size the last calls grew it to, so that writing a record of the
    // same size again does not rebuild it at every doubling. Its slots are emptied by moving on to
    // the next generation: slots stamped with an earlier one count as empty. Only when the
    // generations run out is the whole table emptied.
    if (m_slots.size() < initialSlots) {
        m_slots.assign(initialSlots, Slot {});
        m_generation = 1;
    } else if (++m_generation > generationMask) {
        std::fill(m_slots.begin(), m_slots.end(), Slot {});
        m_generation = 1;
    }
    m_arena.clear();
    m_scalarCount = 0;
    m_scalars.clear();
    m_objects.clear();
    m_references.clear();
    m_offsets.clear();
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
    m_references.reserve(size.references);
}

void PropertyListWriter::releaseIfLarge()
{
    std::size_t bytes = m_arena.capacity() + m_objects.capacity() * sizeof(Object)
        + m_references.capacity() * sizeof(std::uint32_t) + m_offsets.capacity() * sizeof(std::uint64_t)
        + (m_slots.capacity() + m_spareSlots.capacity()) * sizeof(Slot)
        + m_scalars.capacity() * sizeof(Scalar) + m_units.capacity();
    if (bytes > retainedBytes)
        *this = PropertyListWriter();
}

std::vector<std::uint8_t> PropertyListWriter::finish()
{
    const std::size_t referenceSize = sizeFor(m_objects.size());
    // Containers: a marker, a count of at most 9 bytes, then their references.
    std::size_t objectArea = header.size() + m_arena.size() + m_references.size() * referenceSize
        + (m_objects.size() - m_scalarCount) * 10;
    // Written through a cursor into storage of the largest size the file can take, then trimmed.
    std::vector<std::uint8_t> out(objectArea + m_objects.size() * sizeFor(objectArea) + trailerSize);
    std::uint8_t* cursor = out.data();
    auto put = [&](std::string_view bytes) {
        std::memcpy(cursor, bytes.data(), bytes.size());
        cursor += bytes.size();
    };
    auto putBigEndian = [&](std::uint64_t value, std::size_t size) {
        for (std::size_t index = size; index > 0; --index)
            *cursor++ = static_cast<std::uint8_t>(value >> (8 * (index - 1)));
    };
    // References and offsets in runs, with the size fixed for each run.
    auto putAll = [&](const auto* values, std::size_t count, std::size_t size) {
        auto run = [&](auto fixedSize) {
            for (std::size_t index = 0; index < count; ++index)
                putBigEndian(values[index], fixedSize);
        };
        switch (size) {
        case 1:
            return run(std::integral_constant<std::size_t, 1> {});
        case 2:
            return run(std::integral_constant<std::size_t, 2> {});
        case 4:
            return run(std::integral_constant<std::size_t, 4> {});
        default:
            return run(std::integral_constant<std::size_t, 8> {});
        }
    };
    put(header);

    m_offsets.resize(m_objects.size());
    for (std::size_t number = 0; number < m_objects.size(); ++number) {
        const Object& object = m_objects[number];
        m_offsets[number] = static_cast<std::uint64_t>(cursor - out.data());
        if (object.kind == 0) {
            put(std::string_view(m_arena).substr(object.begin, object.size));
            continue;
        }
        Encoded marker;
        appendMarker(marker, object.kind, object.kind == markerDictionary ? object.size / 2 : object.size);
        put(marker.view());
        putAll(m_references.data() + object.begin, object.size, referenceSize);
    }

    std::uint64_t tableOffset = static_cast<std::uint64_t>(cursor - out.data());
    std::size_t offsetSize = sizeFor(tableOffset);
    putAll(m_offsets.data(), m_offsets.size(), offsetSize);
    putBigEndian(0, 6);
    putBigEndian(offsetSize, 1);
    putBigEndian(referenceSize, 1);
    putBigEndian(m_objects.size(), 8);
    putBigEndian(0, 8); // the top object is always written first
    putBigEndian(tableOffset, 8);
    out.resize(static_cast<std::size_t>(cursor - out.data()));
    return out;
}

std::uint64_t PropertyListWriter::string(std::string_view text)
{
    Encoded prefix;
    if (isASCII(text)) {
        appendMarker(prefix, markerASCIIString, text.size());
        return addScalar(prefix.view(), text);
    }
    utf16FromUTF8(text, m_units);
    appendMarker(prefix, markerUTF16String, m_units.size() / 2);
    return addScalar(prefix.view(), m_units);
}

std::uint64_t PropertyListWriter::real(double value)
{
    Encoded encoded;
    appendByte(encoded, markerReal | 3);
    appendBigEndian(encoded, std::bit_cast<std::uint64_t>(value), 8);
    return addScalar(encoded.view());
}

std::uint64_t PropertyListWriter::integer(std::int64_t value)
{
    if (value >= 0)
        return unsignedInteger(static_cast<std::uint64_t>(value));
    Encoded encoded;
    appendByte(encoded, markerInteger | 3);
    appendBigEndian(encoded, static_cast<std::uint64_t>(value), 8);
    return addScalar(encoded.view());
}

std::uint64_t PropertyListWriter::unsignedInteger(std::uint64_t value)
{
    Encoded encoded;
    appendUnsigned(encoded, value);
    return addScalar(encoded.view());
}

std::uint64_t PropertyListWriter::boolean(bool value)
{
    Encoded encoded;
    appendByte(encoded, value ? markerTrue : markerFalse);
    return addScalar(encoded.view());
}

std::uint64_t PropertyListWriter::date(Date date)
{
    Encoded encoded;
    appendByte(encoded, markerDate);
    appendBigEndian(encoded, std::bit_cast<std::uint64_t>(date.timeIntervalSinceReferenceDate), 8);
    return addScalar(encoded.view());
}

std::uint64_t PropertyListWriter::value(const Json& value, int depth)
{
    if (depth > maximumDepth)
        invalidValue("nesting too deep");
    switch (value.type()) {
    case Json::value_t::object: {
        const auto& members = value.get_ref<const Json::object_t&>();
        Container container = addContainer(markerDictionary, 2 * members.size());
        addAll(members, container.slot, depth, [](const auto& member) -> const std::string& { return member.first; });
        addAll(members, container.slot + members.size(), depth,
            [](const auto& member) -> const Json& { return member.second; });
        return container.object;
    }
    case Json::value_t::array: {
        const auto& elements = value.get_ref<const Json::array_t&>();
        Container container = addContainer(markerArray, elements.size());
        addAll(elements, container.slot, depth, [](const Json& element) -> const Json& { return element; });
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
        if (!binary.has_subtype()) {
            appendMarker(prefix, markerData, binary.size());
        } else if (binary.subtype() == propertyListDateSubtype && binary.size() == 8) {
            appendByte(prefix, markerDate);
        } else {
            invalidValue("binary value of an unknown subtype");
        }
        return addScalar(
            prefix.view(), std::string_view(reinterpret_cast<const char*>(binary.data()), binary.size()));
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
    if (!isASCII(text))
        return false;
    prepared.prefix.size = 0;
    appendMarker(prepared.prefix, markerASCIIString, text.size());
    prepared.text = text;
    return true;
}

bool PropertyListWriter::prepare(const Json& value, Prepared& prepared)
{
    Encoded& encoded = prepared.prefix;
    encoded.size = 0;
    prepared.text = {};
    switch (value.type()) {
    case Json::value_t::string:
        return prepareString(value.get_ref<const std::string&>(), prepared);
    case Json::value_t::boolean:
        appendByte(encoded, value.get<bool>() ? markerTrue : markerFalse);
        return true;
    case Json::value_t::number_integer: {
        const auto number = value.get<std::int64_t>();
        if (number >= 0) {
            appendUnsigned(encoded, static_cast<std::uint64_t>(number));
        } else {
            appendByte(encoded, markerInteger | 3);
            appendBigEndian(encoded, static_cast<std::uint64_t>(number), 8);
        }
        return true;
    }
    case Json::value_t::number_unsigned:
        appendUnsigned(encoded, value.get<std::uint64_t>());
        return true;
    case Json::value_t::number_float:
        appendByte(encoded, markerReal | 3);
        appendBigEndian(encoded, std::bit_cast<std::uint64_t>(value.get<double>()), 8);
        return true;
    default:
        return false; // containers, and what value() refuses or writes on its own
    }
}

std::uint64_t PropertyListWriter::scalarHash(std::string_view prefix, std::string_view text)
{
    std::uint64_t hash = hashBytes(hashBytes(0, prefix), text);
    // A final mix, so that the low bits that pick a slot depend on every input bit.
    hash ^= hash >> 33;
    hash *= 0xFF51AFD7ED558CCDULL;
    hash ^= hash >> 33;
    return hash;
}

template <typename Elements, typename Get>
void PropertyListWriter::addAll(const Elements& elements, std::size_t slot, int depth, Get get)
{
    // A few scalars at a time: first each one's bytes and hash, with its slot of the table fetched
    // ahead, then each added in order (containers written in their place). The table of a large
    // record outgrows the processor's caches, and the lookups of a group then wait for memory
    // together rather than one after the other.
    constexpr std::size_t group = 8;
    Prepared prepared[group];
    bool scalar[group];
    const bool scalarsAllowed = depth + 1 <= maximumDepth; // value() refuses deeper ones
    for (auto next = elements.begin(); next != elements.end();) {
        auto first = next;
        std::size_t count = 0;
        for (; count < group && next != elements.end(); ++count, ++next) {
            if constexpr (std::is_same_v<std::decay_t<decltype(get(*next))>, std::string>)
                scalar[count] = prepareString(get(*next), prepared[count]);
            else
                scalar[count] = scalarsAllowed && prepare(get(*next), prepared[count]);
            if (scalar[count]) {
                prepared[count].hash = scalarHash(prepared[count].prefix.view(), prepared[count].text);
                __builtin_prefetch(&m_slots[static_cast<std::size_t>(prepared[count].hash) & (m_slots.size() - 1)]);
            }
        }
        for (std::size_t index = 0; index < count; ++index, ++first) {
            std::uint64_t reference;
            if (scalar[index]) {
                reference = addScalar(prepared[index].prefix.view(), prepared[index].text, prepared[index].hash);
            } else if constexpr (std::is_same_v<std::decay_t<decltype(get(*first))>, std::string>) {
                reference = string(get(*first));
            } else {
                reference = value(get(*first), depth + 1);
            }
            set(slot++, reference);
        }
    }
}

PropertyListWriter::Container PropertyListWriter::addContainer(std::uint8_t kind, std::size_t count)
{
    if (m_objects.size() >= objectLimit || count >= objectLimit)
        invalidValue("too many objects");
    std::size_t slots = m_references.size();
    m_references.resize(slots + count);
    m_objects.push_back({ slots, static_cast<std::uint32_t>(count), kind });
    return { m_objects.size() - 1, slots };
}

std::uint64_t PropertyListWriter::addScalar(std::string_view prefix, std::string_view text)
{
    return addScalar(prefix, text, scalarHash(prefix, text));
}

std::uint64_t PropertyListWriter::addScalar(std::string_view prefix, std::string_view text, std::uint64_t hash)
{
    const std::uint32_t stamp = stampOf(hash);
    const std::size_t size = prefix.size() + text.size();
    // At most half the slots are taken, so an empty slot always ends the probe.
    const std::size_t mask = m_slots.size() - 1;
    std::size_t index = static_cast<std::size_t>(hash) & mask;
    for (; (m_slots[index].stamp & generationMask) == m_generation; index = (index + 1) & mask) {
        const Slot& slot = m_slots[index];
        if (slot.stamp != stamp)
            continue;
        const Object& existing = m_objects[slot.object];
        const char* bytes = m_arena.data() + existing.begin;
        if (existing.size == size && std::string_view(bytes, prefix.size()) == prefix
            && std::string_view(bytes + prefix.size(), text.size()) == text)
            return slot.object;
    }
    std::uint64_t object = m_objects.size();
    if (object >= objectLimit || size >= objectLimit)
        invalidValue("too many objects");
    m_objects.push_back({ m_arena.size(), static_cast<std::uint32_t>(size), 0 });
    m_arena.append(prefix);
    m_arena.append(text);
    // Listed before its slot is taken, so that a slot never holds a scalar the list lacks.
    m_scalars.push_back({ hash, static_cast<std::uint32_t>(object) });
    m_slots[index] = { stamp, static_cast<std::uint32_t>(object) };
    if (2 * ++m_scalarCount > m_slots.size())
        growSlots();
    return object;
}

// Doubles the scalar table. It grows with the distinct scalars rather than being sized for every
// object up front: most objects are repeated keys and values, and a table that large costs more to
// clear at every call than the lookups it serves.
void PropertyListWriter::growSlots()
{
    m_spareSlots.assign(2 * m_slots.size(), Slot {});
    const std::size_t mask = m_spareSlots.size() - 1;
    for (const Scalar& scalar : m_scalars) {
        std::size_t index = static_cast<std::size_t>(scalar.hash) & mask;
        while ((m_spareSlots[index].stamp & generationMask) == m_generation)
            index = (index + 1) & mask;
        m_spareSlots[index] = { stampOf(scalar.hash), scalar.object };
    }
    std::swap(m_slots, m_spareSlots);
}

std::vector<std::uint8_t> writeBinaryPropertyList(const Json& value)
{
    return PropertyListWriter::write([&](PropertyListWriter& writer) {
        writer.reserveFor(value);
        writer.value(value);
    });
}

} // namespace orvek::platform
