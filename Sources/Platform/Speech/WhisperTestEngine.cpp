/*
 * Imitates Whisper on rendered tone signals: RenderedSpeech::hearTones() turns samples into words,
 * and full() groups them into segments and tokens kept in the state, from which the reading calls
 * answer. Token ids belong to the context, so tokenBytes() needs the context used for the decode.
 * Tests steer the results and count loads, decodes and live handles through a control block
 * guarded by its mutex.
 */
#include "Platform/Speech/WhisperTestEngine.h"

#include "Platform/Files/BoundedRead.h"
#include "Platform/Speech/RenderedSpeech.h"

#include <algorithm>
#include <map>
#include <utility>

namespace orvek::platform {

namespace {

// At 16 kHz, 160 samples last a hundredth of a second: a word starting at sample 24000 gets time
// 150. The phrase pause below is 100 such units, one second.
constexpr std::int64_t samplesPerCentisecond = 160;
constexpr std::int64_t phrasePause = 16000;
// The position is the language id, so langMaxId() is 2 and the second language of langAutoDetect()
// is "de".
const std::vector<std::string> languages { "en", "de", "fr" };

struct TestToken {
    int id = 0;
    float probability = 0;
    std::int64_t dtwTime = -1;
};

struct TestSegment {
    std::string text;
    std::int64_t t0 = 0;
    std::int64_t t1 = 0;
    std::vector<TestToken> tokens;
};

// The token table lives in the context: ids are indexes above the special ones.
struct TestContext final : WhisperContext {
    // The two tables mirror each other and only grow, in idOf(), so the size of `texts` is the
    // next free id and an id keeps its meaning for the context's life.
    std::vector<std::vector<std::uint8_t>> texts;
    std::map<std::vector<std::uint8_t>, int> ids;

    // Equal text gets equal ids: the first new piece is 0, the next 1, and the first one seen
    // again is still 0. Bytes are the key because a piece may be a fragment of a character.
    int idOf(const std::string& text)
    {
        std::vector<std::uint8_t> bytes(text.begin(), text.end());
        auto found = ids.find(bytes);
        if (found != ids.end())
            return found->second;
        const int id = static_cast<int>(texts.size());
        texts.push_back(bytes);
        ids.emplace(std::move(bytes), id);
        return id;
    }
};

struct TestState final : WhisperInferenceState {
    std::vector<float> mel;
    std::vector<TestSegment> segments;
};

// The cast is unchecked, here and in stateOf(): the handle must be non-null and made by this
// engine.
TestContext& contextOf(WhisperContextHandle handle)
{
    return static_cast<TestContext&>(*handle);
}

TestState& stateOf(WhisperStateHandle handle)
{
    return static_cast<TestState&>(*handle);
}

} // namespace

WhisperTestEngine::WhisperTestEngine()
    : m_control(std::make_shared<Control>())
{
}

// Runs the test's hook on a copy taken under the mutex. Methods call it before they lock, so a
// hook that uses the control block does not meet a lock held by its own thread.
void WhisperTestEngine::called()
{
    std::function<void()> onCall;
    {
        std::lock_guard lock(m_control->mutex);
        onCall = m_control->onCall;
    }
    if (onCall)
        onCall();
}

void WhisperTestEngine::silenceLog()
{
    std::lock_guard lock(m_control->mutex);
    m_control->logSilenced = true;
}

WhisperContextParams WhisperTestEngine::contextDefaultParams()
{
    return {};
}

WhisperContextHandle WhisperTestEngine::initFromFile(const std::filesystem::path& model, const WhisperContextParams& params)
{
    called();
    auto content = files::readBoundedFile(model, 1024);
    // A file that cannot be read or differs from the fixture text gives null and leaves the
    // counters alone.
    if (!content || *content != fixtureText)
        return nullptr;
    std::lock_guard lock(m_control->mutex);
    m_control->loads.push_back(params);
    ++m_control->contextsAlive;
    return new TestContext();
}

WhisperStateHandle WhisperTestEngine::initState(WhisperContextHandle context)
{
    called();
    std::lock_guard lock(m_control->mutex);
    // Checked before counting, so statesAlive covers only states really handed out.
    if (!context || m_control->failState)
        return nullptr;
    ++m_control->statesAlive;
    return new TestState();
}

void WhisperTestEngine::freeState(WhisperStateHandle state)
{
    called();
    std::lock_guard lock(m_control->mutex);
    // Goes down on every call, so each handle must be freed exactly once for the count to match
    // the live states; free() does the same for contexts.
    --m_control->statesAlive;
    delete state;
}

void WhisperTestEngine::free(WhisperContextHandle context)
{
    called();
    std::lock_guard lock(m_control->mutex);
    --m_control->contextsAlive;
    delete context;
}

int WhisperTestEngine::pcmToMel(WhisperContextHandle, WhisperStateHandle state, const std::vector<float>& samples, int)
{
    called();
    // The raw samples stand in for the spectrogram. langAutoDetect() listens to them, so this call
    // must come first; full() uses its own samples.
    stateOf(state).mel = samples;
    return 0;
}

int WhisperTestEngine::langMaxId()
{
    return static_cast<int>(languages.size()) - 1;
}

int WhisperTestEngine::langAutoDetect(
    WhisperContextHandle, WhisperStateHandle state, int, int, std::vector<float>& probabilities)
{
    called();
    const auto heard = RenderedSpeech::hearTones(stateOf(state).mel);
    std::lock_guard lock(m_control->mutex);
    ++m_control->languageDetections;
    // Silence has no language: the probabilities stay as passed, though the detection is already
    // counted.
    if (heard.empty())
        return -1;
    const auto second = std::count_if(heard.begin(), heard.end(), [](const auto& word) { return word.secondLanguage; });
    // Takes a strict majority: two second-language words of three give id 1, one of two gives id
    // 0.
    const int id = 2 * second > static_cast<std::ptrdiff_t>(heard.size()) ? 1 : 0;
    // The other two languages share the rest: with 0.8 for the winner each gets 0.1. The caller
    // sizes the vector; at() throws when it has no entry for the id.
    std::fill(probabilities.begin(), probabilities.end(), (1 - m_control->languageProbability) / 2);
    probabilities.at(static_cast<std::size_t>(id)) = m_control->languageProbability;
    return id;
}

std::optional<std::string> WhisperTestEngine::langString(int id)
{
    if (id < 0 || id >= static_cast<int>(languages.size()))
        return std::nullopt;
    return languages[static_cast<std::size_t>(id)];
}

WhisperFullParams WhisperTestEngine::fullDefaultParams()
{
    return {};
}

int WhisperTestEngine::full(WhisperContextHandle context, WhisperStateHandle state, const WhisperFullParams& params,
    const std::vector<float>& samples)
{
    called();
    auto& decoded = stateOf(state);
    auto& tokens = contextOf(context);
    // Cleared before the early returns, so a failed or empty decode does not show the segments of
    // the previous one.
    decoded.segments.clear();
    auto heard = RenderedSpeech::hearTones(samples);
    std::set<std::string> doubtful;
    Multibyte multibyte = Multibyte::none;
    {
        std::lock_guard lock(m_control->mutex);
        // Read before the push, so it is the zero-based number of this decode over all states;
        // failing and empty decodes count too.
        const int index = static_cast<int>(m_control->decodes.size());
        m_control->decodes.push_back(params);
        m_control->decodedLengths.push_back(static_cast<std::int64_t>(samples.size()));
        if (m_control->failingDecodes.contains(index))
            return m_control->failureCode;
        if (m_control->emptyDecodes.contains(index))
            return 0;
        const auto& limit = params.noTimestamps ? m_control->wordLimitWithoutTimestamps : m_control->wordLimitWithTimestamps;
        // Drops words from the end: with a limit of 3, five heard words leave the first three. An
        // unset limit keeps all.
        if (limit && heard.size() > *limit)
            heard.resize(*limit);
        // Copied so the loop runs unlocked: onNewSegments may read segments, and those calls take
        // the mutex in called().
        doubtful = m_control->doubtfulWords;
        multibyte = m_control->multibyte;
    }

    // Puts each word in a segment of its own, even when singleSegment is set.
    const bool wordSegments = params.maxLength == 1 && params.splitOnWord;
    for (std::size_t index = 0; index < heard.size(); ++index) {
        const auto& word = heard[index];
        // A word ending at sample 20000 and the next starting at 36000 are a full pause apart and
        // split; a start at 35999 does not. Testing index 0 first keeps heard[index - 1] in range.
        const bool startsSegment = index == 0 || wordSegments
            || (!params.singleSegment && word.start - heard[index - 1].end >= phrasePause);
        if (startsSegment) {
            TestSegment segment;
            segment.t0 = word.start / samplesPerCentisecond;
            // Each segment opens with a marker token that adds nothing to its text, so
            // tokenCount() is one more than the number of pieces.
            segment.tokens.push_back({ eot + 1, 1.0f, segment.t0 });
            decoded.segments.push_back(std::move(segment));
        }
        auto& segment = decoded.segments.back();
        const std::int64_t end = word.end / samplesPerCentisecond;
        const float probability = doubtful.contains(word.text) ? 0.1f : 0.9f;
        std::vector<std::string> pieces { " " + word.text };
        // Both cases cut "é", C3 A9 in UTF-8: split spreads its bytes over two tokens, which join
        // up again in the segment text, while truncated leaves the text with a lone first byte.
        if (multibyte == Multibyte::split)
            pieces.insert(pieces.end(), { "\xC3", "\xA9" });
        else if (multibyte == Multibyte::truncated)
            pieces.push_back("\xC3");
        for (const auto& piece : pieces) {
            segment.text += piece;
            segment.tokens.push_back({ tokens.idOf(piece), probability, end });
        }
        segment.t1 = end;
        // Mirrors the start condition one word ahead, and the two must stay in step: the callback
        // then fires once per segment, after its last token and end time are set.
        const bool endsSegment = index + 1 == heard.size() || wordSegments
            || (!params.singleSegment && heard[index + 1].start - word.end >= phrasePause);
        if (endsSegment && params.onNewSegments)
            params.onNewSegments(1);
    }
    return 0;
}

int WhisperTestEngine::segmentCount(WhisperStateHandle state)
{
    called();
    return static_cast<int>(stateOf(state).segments.size());
}

int WhisperTestEngine::tokenCount(WhisperStateHandle state, int segment)
{
    called();
    // at() throws for an index out of range, and a negative one becomes huge in the cast and
    // throws as well.
    return static_cast<int>(stateOf(state).segments.at(static_cast<std::size_t>(segment)).tokens.size());
}

std::optional<std::string> WhisperTestEngine::segmentText(WhisperStateHandle state, int segment)
{
    called();
    return stateOf(state).segments.at(static_cast<std::size_t>(segment)).text;
}

std::int64_t WhisperTestEngine::segmentT0(WhisperStateHandle state, int segment)
{
    called();
    return stateOf(state).segments.at(static_cast<std::size_t>(segment)).t0;
}

std::int64_t WhisperTestEngine::segmentT1(WhisperStateHandle state, int segment)
{
    called();
    return stateOf(state).segments.at(static_cast<std::size_t>(segment)).t1;
}

float WhisperTestEngine::segmentNoSpeechProbability(WhisperStateHandle state, int)
{
    called();
    // Depends only on whether the decode produced segments; the index is ignored, so this read
    // works on an empty result.
    return stateOf(state).segments.empty() ? 1.0f : 0.1f;
}

WhisperTokenData WhisperTestEngine::tokenData(WhisperStateHandle state, int segment, int token)
{
    called();
    const auto& data = stateOf(state).segments.at(static_cast<std::size_t>(segment)).tokens.at(static_cast<std::size_t>(token));
    return { data.id, data.probability, data.dtwTime };
}

int WhisperTestEngine::tokenEot(WhisperContextHandle)
{
    return eot;
}

std::optional<std::vector<std::uint8_t>> WhisperTestEngine::tokenBytes(WhisperContextHandle context, int token)
{
    called();
    const auto& texts = contextOf(context).texts;
    // The marker is not in the context's table, so it is answered before the range check.
    if (token == eot + 1)
        return std::vector<std::uint8_t> { '[', '_', 'B', 'E', 'G', '_', ']' };
    if (token < 0 || token >= static_cast<int>(texts.size()))
        return std::nullopt;
    return texts[static_cast<std::size_t>(token)];
}

} // namespace orvek::platform
