#pragma once

// Asserts that a decode fails with one JsonError case at one coding path.
//
//   expectJsonError([&] { return decodeJson<Capture>(json); }, JsonError::Kind::keyNotFound, "kind", name);
//
// `context` names the case in failure messages. No error fails the test; an exception of another
// type escapes to the test.

#include "Platform/Json/JsonError.h"

#include <gtest/gtest.h>
#include <string>

namespace orvek::testing {

template <typename Decode>
void expectJsonError(
    Decode&& decode, platform::JsonError::Kind kind, const std::string& path, const std::string& context)
{
    try {
        (void)decode();
        ADD_FAILURE() << "decoded: " << context;
    } catch (const platform::JsonError& error) {
        EXPECT_EQ(error.kind, kind) << context;
        EXPECT_EQ(error.codingPath, path) << context;
    }
}

} // namespace orvek::testing
