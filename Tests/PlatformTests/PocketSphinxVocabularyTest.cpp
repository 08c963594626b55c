/*
 * Cuts a pronunciation dictionary down to the words a caller's predicate accepts, reading from a
 * stream and returning the kept lines as one string. Kept lines stay in order and unchanged, apart
 * from a newline added to an unfinished last line.
 */
#include "Platform/Speech/PocketSphinxVocabulary.h"

#include "Platform/Speech/TransducerEngine.h"
#include "TestSupport/ExpectError.h"

#include <gtest/gtest.h>
#include <set>
#include <sstream>

using namespace orvek::platform;

TEST(PocketSphinxVocabularyTest, KeepsTheEntriesOfKnownWordsAsTheyAre)
{
    // "read(2)" is not in the set and is kept through "read", while "a(b)" has to be listed
    // itself. Only digits in parentheses after a word are a mark, so "a(2x)" and "(2)" are looked
    // up whole and dropped.
    const std::set<std::string, std::less<>> known { "read", "hello", "a(b)", "x" };
    auto isKnown = [&known](std::string_view word) { return known.contains(word); };
    struct Case {
        const char* name;
        std::string dictionary;
        std::string kept;
    };
    const Case cases[] = {
        { "known and unknown words, in order", "aaberg AA B ER G\nread R EH D\nhello HH AH L OW\nzz Z\n",
            "read R EH D\nhello HH AH L OW\n" },
        { "second pronunciations go with their word", "read R EH D\nread(2) R IY D\nreads(2) R IY D Z\n",
            "read R EH D\nread(2) R IY D\n" },
        { "a parenthesis that is no pronunciation mark is part of the word", "a(b) EY\na(2x) EY\n(2) T UW\n",
            "a(b) EY\n" },
        { "tabs, carriage returns and a last line without its end", "hello\tHH AH L OW\r\nx EH K S", "hello\tHH AH L OW\r\nx EH K S\n" },
        { "empty lines and comments are left out", "\n;; read R EH D\n\nx EH K S\n", "x EH K S\n" },
        { "nothing", "", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream input(c.dictionary);
        EXPECT_EQ(vocabularyEntries(input, isKnown), c.kept);
    }

    // The word is known, so length alone causes the error: "hello " puts the line six characters
    // over the limit.
    std::istringstream tooLong("hello " + std::string(maximumDictionaryLine, 'A') + "\n");
    EXPECT_THROW_CASE(vocabularyEntries(tooLong, isKnown), TransducerEngineError, kind(),
        TransducerEngineError::Kind::modelLoadFailed);
}
