#pragma once

// The recogniser's pronunciation dictionary cut to the words of its language model.
//
// The decoder searches only words its language model knows, yet loads every entry of the
// dictionary it is given and sizes its search tables by them: of the 134,723 entries of the US
// English dictionary, 79,420 spell a word of the language model (a second pronunciation,
// "read(2)", counts with its word). A decoder given the cut dictionary holds about 13 MB less,
// starts a fifth sooner and hears the same words.
//
// vocabularyEntries() reads a PocketSphinx dictionary (a line per entry: the word, then its phones
// after a space or tab) and returns, in their order and as they are, the entry lines whose word
// (without its pronunciation mark) `known` accepts; empty lines and ";;" comments are left out.
// A line longer than maximumDictionaryLine bytes or a dictionary of more than
// maximumDictionaryBytes is refused (TransducerEngineError, modelLoadFailed).
//
// languageModelWords() reads the words of a language model through the library
// (TransducerEngineError, modelLoadFailed, when it cannot).
//
// writeVocabularyDictionary() writes the entries of `dictionary` whose word `languageModel` holds
// to `target` (an atomic write); throws as above, std::filesystem::filesystem_error when the
// dictionary cannot be opened and CocoaError when the target cannot be written. Any thread.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <istream>
#include <string>
#include <string_view>
#include <unordered_set>

namespace orvek::platform {

inline constexpr std::size_t maximumDictionaryLine = 4096;
inline constexpr std::size_t maximumDictionaryBytes = 64u << 20;

[[nodiscard]] std::string vocabularyEntries(std::istream& dictionary, const std::function<bool(std::string_view)>& known);

[[nodiscard]] std::unordered_set<std::string> languageModelWords(const std::filesystem::path& languageModel);

void writeVocabularyDictionary(
    const std::filesystem::path& languageModel, const std::filesystem::path& dictionary, const std::filesystem::path& target);

} // namespace orvek::platform
