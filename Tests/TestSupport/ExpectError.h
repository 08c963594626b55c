#pragma once

// Asserts that an expression throws an exception of one type with one case.
//
//   EXPECT_THROW_CASE(files::readFile(path), CocoaError, code, CocoaError::Code::fileReadNoSuchFile);
//
// `member` is any expression on the caught exception `error` that yields its case (a field such
// as `code`, or a call such as `kind()`); it is compared with `expected`. Another exception type,
// or no exception, fails the test with a message naming what happened.

#include <exception>
#include <gtest/gtest.h>
#include <typeinfo>

#define EXPECT_THROW_CASE(statement, ExceptionType, member, expected)                                        \
    do {                                                                                                     \
        try {                                                                                                \
            static_cast<void>(statement);                                                                    \
            ADD_FAILURE() << "expected " #ExceptionType " from: " #statement;                                \
        } catch (const ExceptionType& error) {                                                               \
            EXPECT_EQ(error.member, expected) << #statement << " threw: " << error.what();                   \
        } catch (const std::exception& other) {                                                              \
            ADD_FAILURE() << "expected " #ExceptionType " from: " #statement << ", got "                     \
                          << typeid(other).name() << ": " << other.what();                                   \
        }                                                                                                    \
    } while (false)
