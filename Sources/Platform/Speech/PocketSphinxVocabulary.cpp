/*
 * Cuts a pronunciation dictionary down to the words of a language model.
 * writeVocabularyDictionary() first collects the model's words into a set through the library,
 * then streams the dictionary line by line against that set and writes the surviving lines in one
 * go. The line filter takes its word test as a callback and so needs no model itself. Size limits
 * are enforced while reading, before the memory is spent.
 */
#include "Platform/Speech/PocketSphinxVocabulary.h"

#include "Platform/Files/FileSystem.h"
#include "Platform/Speech/PocketSphinxLibrary.h"
#include "Platform/Speech/TransducerEngine.h"

#include <pocketsphinx.h>
#include <sphinxbase/ngram_model.h>

#include <fstream>
#include <memory>
#include <system_error>

namespace orvek::platform {

namespace {

[[noreturn]] void refuse(const std::string& why)
{
    throw TransducerEngineError(TransducerEngineError::Kind::modelLoadFailed, "The speech dictionary " + why + ".");
}

} // namespace

std::string vocabularyEntries(std::istream& dictionary, const std::function<bool(std::string_view)>& known)
{
    std::string kept;
    std::string line;
    std::size_t total = 0;
    for (;;) {
        line.clear();
        // Reads one line without letting it grow past the limit.
        bool ended = false;
        for (int next; (next = dictionary.get()) != std::char_traits<char>::eof();) {
            if (next == '\n') {
                ended = true;
                break;
            }
            // Checked before the byte is added: a line of exactly 4096 bytes passes, and one more
            // byte before the newline refuses the dictionary.
            if (line.size() == maximumDictionaryLine)
                refuse("has a line longer than " + std::to_string(maximumDictionaryLine) + " bytes");
            line.push_back(static_cast<char>(next));
        }
        // Only the end of input stops here. A blank line has ended set and goes on to be skipped
        // below.
        if (!ended && line.empty())
            break;
        // Counts skipped lines too, with one byte for the newline, so the limit bounds what is
        // read and not just what is kept.
        total += line.size() + 1;
        if (total > maximumDictionaryBytes)
            refuse("is larger than " + std::to_string(maximumDictionaryBytes) + " bytes");
        // Without a separator, end is npos and the whole line is the word. A line that starts with
        // a space gives an empty word and is dropped.
        const auto end = line.find_first_of(" \t\r");
        const std::string_view word = std::string_view(line).substr(0, end);
        if (word.empty() || word.starts_with(";;"))
            continue;
        if (known(withoutPronunciationMark(word))) {
            kept += line;
            kept += '\n';
        }
        // A last line without a newline has been handled like the others by now, and gains a
        // newline if kept.
        if (!ended)
            break;
    }
    // get() reports a read error as end of file too; without this test a dictionary cut short by
    // an error would pass as complete.
    if (dictionary.bad())
        refuse("cannot be read");
    return kept;
}

std::unordered_set<std::string> languageModelWords(const std::filesystem::path& languageModel)
{
    // The model is read and freed under the library's lock, its log silenced.
    auto lock = pocketSphinxLifecycle();
    using Config = std::unique_ptr<cmd_ln_t, decltype(&cmd_ln_free_r)>;
    using LogMath = std::unique_ptr<logmath_t, decltype(&logmath_free)>;
    using Model = std::unique_ptr<ngram_model_t, decltype(&ngram_model_free)>;
    // Locals are destroyed in reverse order: the model goes first, then the log math and
    // configuration it was read with, and the lock last.
    Config config(cmd_ln_init(nullptr, ps_args(), TRUE, nullptr), cmd_ln_free_r);
    LogMath logMath(logmath_init(1.0001, 0, 0), logmath_free);
    if (!config || !logMath)
        throw TransducerEngineError(TransducerEngineError::Kind::modelLoadFailed, "The language model reader could not start.");
    Model model(ngram_model_read(config.get(), languageModel.c_str(), NGRAM_AUTO, logMath.get()), ngram_model_free);
    if (!model)
        throw TransducerEngineError(TransducerEngineError::Kind::modelLoadFailed, "The language model cannot be read.");
    std::unordered_set<std::string> words;
    // The first count is that of the single words, whose ids run from 0 to count - 1.
    const auto count = ngram_model_get_counts(model.get())[0];
    words.reserve(count);
    for (std::uint32_t id = 0; id < count; ++id) {
        if (const char* word = ngram_word(model.get(), static_cast<int32>(id)))
            words.emplace(word);
    }
    return words;
}

void writeVocabularyDictionary(
    const std::filesystem::path& languageModel, const std::filesystem::path& dictionary, const std::filesystem::path& target)
{
    const auto words = languageModelWords(languageModel);
    std::ifstream input(dictionary, std::ios::binary);
    if (!input)
        throw std::filesystem::filesystem_error("cannot open the speech dictionary", dictionary,
            std::make_error_code(std::errc::no_such_file_or_directory));
    const std::string entries
        = vocabularyEntries(input, [&words](std::string_view word) { return words.contains(std::string(word)); });
    if (entries.empty())
        refuse("holds no word of the language model");
    // Reached only once the entries are complete and not empty, so a refused dictionary leaves the
    // target as it was.
    files::writeFile(target, entries, files::WriteOption::atomic);
}

} // namespace orvek::platform
