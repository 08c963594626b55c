// Binary property lists: reading never fails other than with the reader's error, and whatever it
// reads writes back to bytes that read back to the same value.

#include "FuzzCheck.h"
#include "Platform/PropertyList/PropertyList.h"

using namespace orvek::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Json value;
    try {
        value = readBinaryPropertyList(orvek::fuzz::bytes(data, size));
    } catch (const PropertyListError& error) {
        orvek::fuzz::check(error.kind == PropertyListError::Kind::dataCorrupted, "reading fails as damaged input");
        return 0;
    }
    // Compared as written bytes, so that NaN equals itself.
    std::vector<std::uint8_t> written = writeBinaryPropertyList(value);
    orvek::fuzz::check(writeBinaryPropertyList(readBinaryPropertyList(written)) == written,
        "a value read reads back the same after writing");
    return 0;
}
