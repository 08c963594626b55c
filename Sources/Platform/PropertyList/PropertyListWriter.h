#pragma once

// Laying out a binary property list object by object, for coders that write their records
// straight into the format instead of building a Json value first.
//
// The bytes are those writeBinaryPropertyList() makes of the equal Json value when the objects
// are added in the order of its walk: depth first, each container before its contents, a
// dictionary's keys (in byte order of their UTF-8 text) before its values, each value complete
// before the next. Equal scalars (same kind, same bytes) are stored once. Errors are those of
// writeBinaryPropertyList(): PropertyListError::Kind::invalidValue for text that is not
// well-formed UTF-8 or a Json value a property list cannot hold.
//
//     auto bytes = PropertyListWriter::write([&](PropertyListWriter& writer) {
//         std::string_view keys[] = { "name", "size" };
//         auto top = writer.dictionary(keys); // the top object is added first
//         writer.set(top.slot, writer.string(name));
//         writer.set(top.slot + 1, writer.integer(size));
//     });
//
// A writer belongs to the thread that runs write(); each thread keeps one with its tables between
// calls (tables grown beyond 16 MiB are given back afterwards).

#include "Platform/Json/Json.h"
#include "Platform/Time/Date.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::platform {

class PropertyListWriter {
public:
    // A container just added: its object number and the first of its reference slots (a
    // dictionary's values, an array's elements), which the caller fills in order with set().
    struct Container {
        std::uint64_t object = 0;
        std::size_t slot = 0;
    };

    // A scalar's marker and number bytes (at most a marker and 16 bytes), or a string's marker and
    // count, built on the stack before the scalar table is asked for an equal one. The bytes past
    // `size` are zero, so that the encoding is hashed a word at a time.
    struct Encoded {
        using value_type = char;
        alignas(8) char bytes[24] = {};
        std::size_t size = 0;
        void push_back(char byte) { bytes[size++] = byte; }
    };

    // Runs `build`, which adds the top object first, and lays out what it added.
    [[nodiscard]] static std::vector<std::uint8_t> write(
        const std::function<void(PropertyListWriter&)>& build);
    // The same bytes, laid out into `out` (resized to them; its storage is reused): a caller that
    // writes large records again and again keeps one buffer instead of taking a new one, whose
    // pages are faulted in and zeroed, at every call. `out` is left empty when writing fails.
    static void write(const std::function<void(PropertyListWriter&)>& build, std::vector<std::uint8_t>& out);

    // Scalars: each returns its object number.
    std::uint64_t string(std::string_view text);
    std::uint64_t real(double value);
    std::uint64_t integer(std::int64_t value); // as a Json signed integer is written
    std::uint64_t unsignedInteger(std::uint64_t value); // as a Json unsigned integer is written
    std::uint64_t boolean(bool value);
    std::uint64_t date(Date date);
    // A whole Json value, laid out as writeBinaryPropertyList() lays it out; `depth` is the nesting
    // at which it sits (the limit of 512 levels counts from the top object).
    std::uint64_t value(const Json& value, int depth = 0);

    Container array(std::size_t count);
    // A dictionary with these keys (in byte order), added at once; its values follow.
    Container dictionary(std::span<const std::string_view> keys);
    // A dictionary of `count` members whose keys the caller sets first, in order (the objects of
    // strings added right then or before), in the `count` slots from `slot`; its values follow in
    // the next `count` slots.
    Container dictionary(std::size_t count);
    void set(std::size_t slot, std::uint64_t object)
    {
        m_references[slot] = static_cast<std::uint32_t>(object);
    }

private:
    friend std::vector<std::uint8_t> writeBinaryPropertyList(const Json& value);

    // A scalar (kind 0): its encoded bytes in the arena. A container (its marker kind): the
    // references of its elements (a dictionary's keys, then its values) in m_references.
    // Sixteen bytes, and references of four, so that the tables of a large record stay in the
    // processor's caches: a file holds fewer than 2^32 - 1 objects (writing more fails).
    struct Object {
        std::uint64_t begin = 0;
        std::uint32_t size = 0;
        std::uint8_t kind = 0;
    };
    // The scalar table: slots in groups of eight, each with a control byte (0: empty; else 0x80
    // and seven bits of the hash of its scalar's bytes) and its scalar's object number. A lookup
    // compares a group's eight control bytes at once and reads an object number only where they
    // match, so what it mostly reads is the control bytes: one byte a slot, which stay in the
    // processor's caches where a table of whole entries would not.
    struct Table {
        std::vector<std::uint8_t> control;
        std::vector<std::uint32_t> objects;
    };
    static constexpr std::uint32_t objectLimit = ~std::uint32_t { 0 }; // more objects than a file holds
    // A distinct scalar's whole hash, from which the table is rebuilt when it grows.
    struct Scalar {
        std::uint64_t hash = 0;
        std::uint32_t object = 0;
    };

    // A scalar ready to be added: its encoded bytes (`prefix`, then `text`) and their hash. A
    // string's or data's prefix is its marker and count, anything else's is its whole encoding,
    // so that equal bytes are always split (and hashed) alike.
    struct Prepared {
        Encoded prefix;
        std::string_view text;
        std::uint64_t hash;
    };

    void reset();
    void reserveFor(const Json& value);
    void finish(std::vector<std::uint8_t>& out);
    template <std::size_t ReferenceSize, std::size_t OffsetSize>
    void layOut(std::uint8_t* out, std::size_t objectArea) const;
    void releaseIfLarge();
    Container addContainer(std::uint8_t kind, std::size_t count);
    // The object of the scalar whose encoding is `prefix` followed by `text`.
    std::uint64_t addScalar(const Encoded& prefix, std::string_view text = {});
    std::uint64_t addScalar(const Encoded& prefix, std::string_view text, std::uint64_t hash);
    static std::uint64_t scalarHash(const Encoded& prefix, std::string_view text);
    // The same, with every byte of the text ORed into `bits` (for an ASCII check).
    static std::uint64_t scalarHash(const Encoded& prefix, std::string_view text, std::uint64_t& bits);
    // The bytes of a string as if it were ASCII (the caller checks that it is, which hashing it
    // tells), or of a Json scalar that value() writes as it is; false for anything else
    // (containers, data, dates, null).
    static bool prepareString(std::string_view text, Prepared& prepared);
    static bool prepare(const Json& value, Prepared& prepared);
    // The group's control bytes and its object numbers: a lookup that finds an equal control
    // byte reads the object number right after, and waits for it there if it was not fetched.
    void prefetchSlot(std::uint64_t hash) const
    {
        const std::size_t group = (hash >> 7) & m_groupMask;
        __builtin_prefetch(m_control + 8 * group);
        __builtin_prefetch(m_slotObjects + 8 * group);
    }
    // Where value() adds elements: a dictionary's keys or values, or an array's elements.
    enum class Position : std::uint8_t { dictionaryKey, dictionaryValue, arrayElement };
    // Adds the `count` keys or values that get(index) gives into the reference slots from `slot`
    // on, as string() (keys) or value() at `depth` + 1 (values) would one by one.
    template <typename Get> void addAll(std::size_t count, std::size_t slot, int depth, Position position, Get get);
    // Inlined where it is called: GCC dropped every call to it when it was not (a function that
    // only prefetches has no effect it has to keep).
    template <typename Get>
    [[gnu::always_inline]] static void fetchAhead(std::size_t count, std::size_t index, Get get);
    // The scalar last added at a place of a dictionary of some size: its prefix (at most 16 bytes)
    // and where its text is in the arena.
    struct Recent {
        std::uint64_t head[2] = {};
        std::uint64_t text = 0;
        std::size_t textSize = 0;
        std::size_t size = ~std::size_t { 0 }; // of the prefix; none
        std::uint32_t object = 0;
    };
    static constexpr std::size_t recentCount = 64;
    void useTable(std::size_t slots);
    void growTable();

    std::vector<char> m_arena; // the encoded scalars, one after the other, in its first m_arenaSize bytes
    std::size_t m_arenaSize = 0;
    std::size_t m_containerBytes = 0; // the containers' markers and counts
    std::vector<Scalar> m_scalars;
    std::vector<Object> m_objects;
    std::vector<std::uint32_t> m_references; // the first m_referenceCount in use
    std::size_t m_referenceCount = 0;
    // The scalar table of the call at hand, in one of two stores (the other takes the next size
    // while the table grows): emptied at every call and sized to the call's distinct scalars, so
    // that a small record's table stays small and in the processor's caches whatever size an
    // earlier call needed. The stores keep their size between calls.
    Table m_tables[2];
    std::size_t m_tableInUse = 0;
    std::uint8_t* m_control = nullptr;
    std::uint32_t* m_slotObjects = nullptr;
    std::size_t m_groupMask = 0; // the number of groups, less one
    std::string m_units; // a UTF-16 string's encoding while it is added
    std::vector<const Json::object_t::value_type*> m_members; // of the dictionaries value() is in
    std::array<Recent, recentCount> m_recent;
    bool m_busy = false; // inside write()
};

} // namespace orvek::platform
