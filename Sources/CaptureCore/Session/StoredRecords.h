#pragma once

// The stored form of a session and of its list row: a binary property list with property-list
// dates, written from and read into the records' fields directly, without a Json value between.
//
// storedBytes(record) gives exactly the bytes of
//     platform::writeBinaryPropertyList(toJSON(record, DateCoding::propertyListDates()))
// and fails as that fails. decodeStored(bytes, record) decodes what
//     fromJSON(platform::readBinaryPropertyList(bytes), record, DateCoding::propertyListDates())
// decodes, and fails with the same error (PropertyListError or JsonError, with the same kind,
// detail and coding path): bytes the direct path does not take are decoded once more through that
// keyed path, which says what is wrong with them. Reading is bounded as the property-list reader
// is (nesting, objects read and text built, all in proportion to the size of the bytes).
//
// Pure functions; any thread.

#include "CaptureCore/Session/Session.h"
#include "CaptureCore/Session/SessionSummary.h"

#include <cstdint>
#include <span>
#include <vector>

namespace orvek {

[[nodiscard]] std::vector<std::uint8_t> storedBytes(const Session& session);
[[nodiscard]] std::vector<std::uint8_t> storedBytes(const SessionSummary& summary);
// The same bytes, written into `out` (resized to them; its storage reused from call to call, so
// that a caller saving the same large record again takes no new memory for it). `out` is left
// empty when encoding fails.
void storedBytes(const Session& session, std::vector<std::uint8_t>& out);
void storedBytes(const SessionSummary& summary, std::vector<std::uint8_t>& out);

void decodeStored(std::span<const std::uint8_t> bytes, Session& session);
void decodeStored(std::span<const std::uint8_t> bytes, SessionSummary& summary);

} // namespace orvek
