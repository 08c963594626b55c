#pragma once

// The text of one diagnostic message, made only of literal text.
//
// No value computed at run time can reach a log line: every constructor takes literal text
// through `Literal`, whose constructor runs at compile time (a string literal or another constant
// is accepted; a std::string, a char buffer or a pointer chosen at run time does not compile).
// A value of the message is given as a callable (a lambda) that is never called; it is written as
// "[omitted]", so formatting, descriptions or other side effects of the value never happen.
//
//     OrvekLogMessage message("[CoreAudio] Stream stopped");
//     logger.error({ "[CoreAudio] Failed to query device UID (deviceID: ", [&] { return deviceID; }, ")" });
//         // text: "[CoreAudio] Failed to query device UID (deviceID: [omitted])"
//     logger.error({ "Took ", { [&] { return seconds; }, Format::fixed(2) }, " s" });
//
// Value type; safe to copy and read from any thread.

#include <concepts>
#include <initializer_list>
#include <string>
#include <string_view>

namespace orvek {

class OrvekLogMessage {
public:
    class Segment;

    // A piece of literal text, checked at compile time.
    class Literal {
    public:
        consteval Literal(const char* text)
            : m_text(text)
        {
        }
        [[nodiscard]] constexpr std::string_view text() const { return m_text; }

    private:
        std::string_view m_text;
    };

    // The builder of an interpolated message: literal segments in order, "[omitted]" for each
    // value.
    class StringInterpolation {
    public:
        // The number format of a value; it changes nothing in the text.
        struct Format {
            [[nodiscard]] static constexpr Format fixed(int precision)
            {
                static_cast<void>(precision);
                return {};
            }
        };

        // Both counts are hints and are ignored.
        StringInterpolation(int literalCapacity, int interpolationCount);

        void appendLiteral(Literal literal);

        // The value is never evaluated: the callable is not called.
        template <std::invocable Deferred> void appendInterpolation(Deferred&&) { appendOmitted(); }
        template <std::invocable Deferred> void appendInterpolation(Deferred&&, Format) { appendOmitted(); }

        [[nodiscard]] const std::string& text() const { return m_text; }

    private:
        friend class OrvekLogMessage::Segment;
        void appendText(std::string_view text);
        void appendOmitted();

        std::string m_text;
    };
    using Format = StringInterpolation::Format;

    // One element of an interpolated message in braces: literal text, or a value as a callable
    // (optionally with a Format) that is never called.
    class Segment {
    public:
        consteval Segment(const char* literal)
            : m_literal(literal)
        {
        }
        consteval Segment(Literal literal)
            : m_literal(literal.text())
        {
        }
        template <std::invocable Deferred>
        Segment(Deferred&&)
            : m_isValue(true)
        {
        }
        template <std::invocable Deferred>
        Segment(Deferred&&, Format)
            : m_isValue(true)
        {
        }

        void appendTo(StringInterpolation& interpolation) const;

    private:
        // Literal text, set only at compile time (empty for a value).
        std::string_view m_literal;
        bool m_isValue = false;
    };

    // A message of plain literal text.
    OrvekLogMessage(Literal literal);
    // A message of literal segments and omitted values, in order.
    OrvekLogMessage(std::initializer_list<Segment> segments);
    // The message a builder made.
    explicit OrvekLogMessage(const StringInterpolation& interpolation);

    [[nodiscard]] const std::string& text() const { return m_text; }

private:
    std::string m_text;
};

} // namespace orvek
