#pragma once

// Reading a binary property list object by object, for coders that decode their records straight
// from the format instead of from a Json value read first.
//
// The reader applies every check of readBinaryPropertyList() (see PropertyList.h) to each object
// it reads, with the same limits: nesting depth, objects read (shared ones once per reference) and
// bytes of text and data built. A coder that reads every object reachable from the top one (the
// values of keys it does not know included, which members() does itself) therefore accepts exactly
// the files readBinaryPropertyList() accepts, and reads the same values. Damage found on the way
// throws PropertyListError::Kind::dataCorrupted; an object of another kind than the one asked for
// throws JsonError::Kind::typeMismatch. After an error the reader is spent.
//
// Dictionary keys are told apart by their position in the list of keys given to the constructor;
// each key object of the file is matched once and remembered, since well-formed files share one
// object per key text.
//
// A reader is used by one thread at a time and borrows the bytes and the key list.

#include "Platform/Json/Json.h"
#include "Platform/PropertyList/PropertyListFormat.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::platform {

class PropertyListReader {
public:
    // An object of the file, by its reference number.
    struct Object {
        std::uint64_t reference = 0;
    };
    // An array or dictionary between open...() and close().
    struct Container {
        std::uint64_t reference = 0;
        std::uint64_t position = 0; // where its references begin
        std::uint64_t count = 0; // its elements, or its members
    };
    // What key() gives for a key that is not in the list.
    static constexpr std::size_t unknownKey = ~std::size_t { 0 };

    // Checks the header and the trailer; PropertyListError::Kind::dataCorrupted when they are damaged.
    explicit PropertyListReader(
        std::span<const std::uint8_t> bytes, std::span<const std::string_view> keys = {});

    [[nodiscard]] Object top() const { return { m_topObject }; }
    // How many more objects may be read (shared ones count once per reference): a bound for
    // storage reserved ahead of reading.
    [[nodiscard]] std::uint64_t objectsLeft() const { return m_budget; }

    // The whole value of an object, as readBinaryPropertyList() reads it.
    [[nodiscard]] Json value(Object object);
    // A number (an integer or a real) as a double, as a Json number converts to one.
    [[nodiscard]] double number(Object object);
    // A string object's text: in place for an ASCII string, else decoded into `storage`.
    [[nodiscard]] std::string_view text(Object object, std::string& storage);

    Container openArray(Object object);
    Container openDictionary(Object object);
    [[nodiscard]] Object element(const Container& array, std::uint64_t index) const
    {
        return { bigEndian(array.position + index * m_referenceSize, m_referenceSize) };
    }
    // The key of a dictionary's member: its position in the key list, or unknownKey.
    [[nodiscard]] std::size_t key(const Container& dictionary, std::uint64_t index)
    {
        std::uint64_t reference = bigEndian(dictionary.position + index * m_referenceSize, m_referenceSize);
        // A key matched before: everything its first read checked holds again, and only the
        // limits count this read.
        const KnownKey& known = m_knownKeys[reference % m_knownKeys.size()];
        if (known.reference == reference && reference < m_objectCount && m_depth <= plist::maximumDepth
            && m_budget > 0 && known.spent <= m_byteBudget) {
            --m_budget;
            m_byteBudget -= known.spent;
            return known.key;
        }
        return readKeyAt(reference);
    }
    [[nodiscard]] Object memberValue(const Container& dictionary, std::uint64_t index) const
    {
        return { bigEndian(dictionary.position + (dictionary.count + index) * m_referenceSize, m_referenceSize) };
    }
    void close(const Container& container);

    // Calls visit(key, value) for each member of a dictionary whose key is in the list, in the
    // order of the file; the values of other keys are read (checked) and dropped.
    template <typename Visit> void members(Object dictionary, Visit&& visit)
    {
        Container container = openDictionary(dictionary);
        for (std::uint64_t index = 0; index < container.count; ++index) {
            std::size_t found = key(container, index);
            Object member = memberValue(container, index);
            if (found == unknownKey)
                (void)value(member);
            else
                visit(found, member);
        }
        close(container);
    }

private:
    // A key object matched before: its position in the key list and the bytes its text counts
    // against the budget at every further read.
    struct KnownKey {
        std::uint64_t reference = ~std::uint64_t { 0 };
        std::size_t key = unknownKey;
        std::uint64_t spent = 0;
    };

    std::uint64_t bigEndian(std::uint64_t position, std::size_t size) const
    {
        // References and offsets are 1, 2 or 4 bytes in all but huge files: read those at once.
        const std::uint8_t* bytes = m_bytes.data() + position;
        switch (size) {
        case 1:
            return bytes[0];
        case 2:
            return std::uint64_t { bytes[0] } << 8 | bytes[1];
        case 4: {
            std::uint32_t word;
            std::memcpy(&word, bytes, 4);
            return std::endian::native == std::endian::little ? __builtin_bswap32(word) : word;
        }
        case 8: {
            std::uint64_t word;
            std::memcpy(&word, bytes, 8);
            return std::endian::native == std::endian::little ? __builtin_bswap64(word) : word;
        }
        default:
            break;
        }
        std::uint64_t value = 0;
        for (std::size_t index = 0; index < size; ++index)
            value = (value << 8) | bytes[index];
        return value;
    }
    // key() for a key object not matched before, or one whose read breaks a limit.
    std::size_t readKeyAt(std::uint64_t reference);
    void need(std::uint64_t position, std::uint64_t size) const;
    std::uint64_t offsetOf(std::uint64_t reference) const;
    std::uint64_t readCount(std::uint64_t offset, std::uint64_t& position) const;
    std::uint64_t enter(std::uint64_t reference, int depth);
    void spend(std::uint64_t size);
    Json readObject(std::uint64_t reference, int depth);
    Json readObjectAt(std::uint64_t reference, std::uint64_t offset, int depth);
    std::string readKey(std::uint64_t reference, int depth);
    Json readInteger(std::uint64_t offset, std::uint8_t low) const;
    Json readReal(std::uint64_t offset, std::uint8_t low) const;
    // A string object's text (in place when ASCII), after its checks and its cost to the budget.
    std::string_view readText(std::uint64_t offset, std::string& storage);
    Json readContainer(std::uint64_t reference, std::uint64_t offset, int depth);
    Container open(Object object, std::uint8_t kind);

    std::span<const std::uint8_t> m_bytes;
    std::span<const std::string_view> m_keys;
    // Objects that may still be read (shared objects count once per reference).
    std::uint64_t m_budget;
    // Bytes of strings and data that may still be built.
    std::uint64_t m_byteBudget;
    std::size_t m_offsetSize = 0;
    std::size_t m_referenceSize = 0;
    std::uint64_t m_objectCount = 0;
    std::uint64_t m_topObject = 0;
    std::uint64_t m_tableOffset = 0;
    int m_depth = 0; // of the objects read next through the public calls
    // Containers being read, to refuse one that contains itself.
    std::vector<bool> m_inProgress;
    std::array<KnownKey, 64> m_knownKeys {};
};

} // namespace orvek::platform
