// The line reader (LineTextRecognizer over the Tesseract engine) on 200 lines of known text:
// ten lines of terminal and application text set with Pango in DejaVu Sans Mono and DejaVu Sans at
// 11 to 15 pt (96 pixels per inch), dark text on a light ground and light text on a dark terminal
// ground, each line alone in an image with a border of its ground, which the reader cuts into its
// strip as it cuts any screen area. Each line is read twice in one run: as the reader reads it (a
// line strip in the engine's single-line mode) and with every strip in the sparse-text mode, as
// before. Printed for both: the character error rate (edit distance over the characters of the
// text, white space left out, since the engine gives characters and boxes, not spaces), the lines
// read exactly, and the median time per line on this thread.
// Target: the reader's error rate not above the sparse mode's, and its median time at most 10 %
// above it. `--smoke` reads the first 20 lines.

#include "BenchSupport.h"
#include "Platform/Images/ImageFile.h"
#include "Platform/TextRecognition/LineTextRecognizer.h"
#include "Platform/TextRecognition/TextRecognizer.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace orvek;

namespace {

const std::vector<std::string> texts {
    "$ git commit -m \"Fix the login form\"",
    "drwxr-xr-x  5 root root 4096 Dec 16 09:26 build",
    "error: expected ';' after return statement",
    "Settings > Account > Change password",
    "Save changes",
    "npm run build -- --watch",
    "The report was generated on 2026-12-16 at 10:14.",
    "https://example.com/projects/42/issues?state=open",
    "Total: 1,234.56 EUR (incl. VAT 19%)",
    "int main(int argc, char** argv) {",
};

struct Sample {
    std::string text;
    platform::images::Image image;
};

struct Ground {
    double ground;
    double ink;
};

platform::images::Image rendered(const std::string& text, const std::string& font, int points, Ground colours)
{
    cairo_surface_t* measuring = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(measuring);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    pango_cairo_context_set_resolution(pango_layout_get_context(layout), 96);
    pango_layout_context_changed(layout);
    PangoFontDescription* description = pango_font_description_from_string((font + " " + std::to_string(points)).c_str());
    pango_layout_set_font_description(layout, description);
    pango_layout_set_text(layout, text.c_str(), -1);
    int width = 0;
    int height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_destroy(measuring);

    const int imageWidth = width + 40;
    const int imageHeight = height + 16;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, imageWidth, imageHeight);
    cr = cairo_create(surface);
    cairo_set_source_rgb(cr, colours.ground, colours.ground, colours.ground);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, colours.ink, colours.ink, colours.ink);
    layout = pango_cairo_create_layout(cr);
    pango_cairo_context_set_resolution(pango_layout_get_context(layout), 96);
    pango_layout_context_changed(layout);
    pango_layout_set_font_description(layout, description);
    pango_layout_set_text(layout, text.c_str(), -1);
    cairo_move_to(cr, 20, 8);
    pango_cairo_show_layout(cr, layout);
    cairo_surface_flush(surface);

    platform::images::Image image { std::uint32_t(imageWidth), std::uint32_t(imageHeight), {} };
    image.pixels.resize(std::size_t(imageWidth) * imageHeight * 4);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < imageHeight; ++y) {
        for (int x = 0; x < imageWidth; ++x) {
            // Opaque ARGB32 in native (little-endian) order: blue, green, red, alpha.
            const unsigned char* from = data + y * stride + x * 4;
            unsigned char* to = &image.pixels[(std::size_t(y) * imageWidth + x) * 4];
            to[0] = from[2];
            to[1] = from[1];
            to[2] = from[0];
            to[3] = 255;
        }
    }
    g_object_unref(layout);
    pango_font_description_free(description);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return image;
}

std::string withoutSpaces(const std::string& text)
{
    std::string result;
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\n')
            result.push_back(c);
    }
    return result;
}

// Tesseract reading every strip in its sparse-text mode.
class SparseOnly final : public platform::TextRecognizer {
public:
    explicit SparseOnly(platform::TextRecognizer& engine)
        : m_engine(engine)
    {
    }
    std::vector<platform::RecognizedLine> recognize(const platform::images::Image& image) override { return m_engine.recognize(image); }

private:
    platform::TextRecognizer& m_engine;
};

class Borrowed final : public platform::TextRecognizer {
public:
    explicit Borrowed(platform::TextRecognizer& engine)
        : m_engine(engine)
    {
    }
    std::vector<platform::RecognizedLine> recognize(const platform::images::Image& image) override { return m_engine.recognize(image); }
    std::vector<platform::RecognizedLine> recognizeLine(const platform::images::Image& image) override { return m_engine.recognizeLine(image); }

private:
    platform::TextRecognizer& m_engine;
};

struct Figures {
    double errorRate = 0;
    std::size_t exact = 0;
    double medianMilliseconds = 0;
};

Figures read(platform::TextRecognizer& reader, const std::vector<Sample>& samples, bool print)
{
    std::size_t errors = 0;
    std::size_t characters = 0;
    Figures figures;
    std::vector<double> times;
    for (const auto& sample : samples) {
        const auto started = std::chrono::steady_clock::now();
        const auto lines = reader.recognize(sample.image);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
        std::string heard;
        for (const auto& line : lines) {
            for (const auto& symbol : line.symbols)
                heard += symbol.text;
        }
        const auto expected = withoutSpaces(sample.text);
        const auto got = withoutSpaces(heard);
        const auto distance = bench::editDistance(expected, got);
        errors += distance;
        characters += expected.size();
        figures.exact += distance == 0 ? 1 : 0;
        if (print && distance > 0)
            std::printf("  %-52s read as %s\n", sample.text.c_str(), heard.c_str());
    }
    std::sort(times.begin(), times.end());
    figures.errorRate = double(errors) / double(std::max<std::size_t>(characters, 1));
    figures.medianMilliseconds = times.empty() ? 0 : times[times.size() / 2];
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    platform::ensureRecognitionThreadLimit(argv);
    const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
    std::vector<Sample> samples;
    for (const char* font : { "DejaVu Sans Mono", "DejaVu Sans" }) {
        for (int points = 11; points <= 15; ++points) {
            for (const Ground ground : { Ground { 1.0, 0.12 }, Ground { 0.12, 0.86 } }) {
                for (const auto& text : texts)
                    samples.push_back({ text, rendered(text, font, points, ground) });
            }
        }
    }
    if (smoke)
        samples.resize(20);

    auto engine = platform::TesseractTextRecognizer::create();
    platform::LineTextRecognizer sparse(std::make_unique<SparseOnly>(*engine));
    platform::LineTextRecognizer reader(std::make_unique<Borrowed>(*engine));
    // Once each before the figures, so that neither pays the engine's first-use costs.
    static_cast<void>(read(sparse, { samples.front() }, false));
    static_cast<void>(read(reader, { samples.front() }, false));
    std::printf("misread in the sparse-text mode:\n");
    const auto before = read(sparse, samples, true);
    std::printf("misread by the line reader:\n");
    const auto after = read(reader, samples, true);
    std::printf("%zu lines; sparse-text mode: %.2f %% character errors, %zu exact lines, %.1f ms median per line\n", samples.size(),
        before.errorRate * 100, before.exact, before.medianMilliseconds);
    std::printf("%zu lines; line reader:      %.2f %% character errors, %zu exact lines, %.1f ms median per line\n", samples.size(),
        after.errorRate * 100, after.exact, after.medianMilliseconds);
    const bool passed = after.errorRate <= before.errorRate && after.medianMilliseconds <= before.medianMilliseconds * 1.1;
    std::printf("target: error rate not above the sparse mode's, median time at most 10 %% above it\n%s\n", passed ? "PASS" : "FAIL");
    return passed ? 0 : 1;
}
