/*
 * Checks that the six factory functions of ASRServiceError give the matching kind and a message
 * made of a fixed text and the caller's detail, and that a provider error still holds the
 * exception it was made from.
 */
#include "DictationCore/Speech/ASRServiceError.h"

#include "Platform/Core/CancellationError.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

using namespace orvek;

TEST(ASRServiceErrorTest, EveryCaseHasItsDescription)
{
    struct Case {
        ASRServiceError error;
        ASRServiceError::Kind kind;
        std::string text;
    };
    const Case cases[] = {
        { ASRServiceError::modelUnavailable("no folder"), ASRServiceError::Kind::modelUnavailable,
            "ASR model unavailable: no folder" },
        { ASRServiceError::modelLoadFailed("bad weights"), ASRServiceError::Kind::modelLoadFailed,
            "ASR model load failed: bad weights" },
        { ASRServiceError::invalidAudioFormat("stereo"), ASRServiceError::Kind::invalidAudioFormat,
            "Invalid audio format: stereo" },
        { ASRServiceError::transcriptionFailed("decoder"), ASRServiceError::Kind::transcriptionFailed,
            "Transcription failed: decoder" },
        { ASRServiceError::providerError(std::make_exception_ptr(std::runtime_error("engine stopped"))),
            ASRServiceError::Kind::providerError, "ASR provider error: engine stopped" },
        { ASRServiceError::notReady(), ASRServiceError::Kind::notReady,
            "ASR service is not ready. Call prepare() first." },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind);
        // For a provider error the detail is the what() text of the wrapped exception.
        EXPECT_EQ(std::string(c.error.what()), c.text);
    }
}

TEST(ASRServiceErrorTest, ProviderErrorKeepsTheUnderlyingError)
{
    auto error = ASRServiceError::providerError(std::make_exception_ptr(platform::CancellationError()));
    // The original type has to survive the wrapping, so that a caller can still tell a
    // cancellation from an engine failure.
    EXPECT_THROW(std::rethrow_exception(error.underlying()), platform::CancellationError);
    // A null exception pointer has nothing to rethrow, so the message needs its own fallback text.
    EXPECT_EQ(std::string(ASRServiceError::providerError(nullptr).what()), "ASR provider error: unknown error");
}
