#include "Platform/Graphics/TextMeasurer.h"

#include <cstring>

namespace orvek::platform {

namespace {

void appendNumber(std::string& key, double value)
{
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    key.append(bytes, sizeof value);
}

} // namespace

TextMeasurer& TextMeasurer::shared()
{
    static TextMeasurer measurer;
    return measurer;
}

TextMetrics TextMeasurer::measure(const std::string& text, const GraphicsFont& font, const TextStyle& style)
{
    // Every field of the font and the style goes into the key, each of a fixed size or ended by
    // a NUL byte, which no family name or variation string holds.
    std::string key = font.family;
    key.push_back('\0');
    key += font.variations;
    key.push_back('\0');
    appendNumber(key, font.size);
    appendNumber(key, double(int(font.weight)));
    appendNumber(key, font.monospacedDigits ? 1 : 0);
    appendNumber(key, style.width ? *style.width : -1);
    appendNumber(key, style.lineLimit ? *style.lineLimit : -1);
    appendNumber(key, style.lineSpacing);
    appendNumber(key, double(int(style.alignment)));
    key += text;
    if (auto found = m_cache.find(key); found != m_cache.end())
        return found->second;
    if (m_cache.size() >= capacity)
        m_cache.clear();
    auto result = GraphicsContext::measureText(text, font, style);
    m_cache.emplace(std::move(key), result);
    return result;
}

} // namespace orvek::platform
