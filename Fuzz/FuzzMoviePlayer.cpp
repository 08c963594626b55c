// Opens arbitrary bytes as a movie file in the movie player (FFmpeg reads by path, so the bytes go
// to a private temporary file first): opening must either succeed or throw MovieError; a player
// must hand out pictures at any time without throwing, and the narration must decode or be none.

#include "Platform/Movie/MovieError.h"
#include "Platform/Movie/MoviePlayerFFmpeg.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string name = "/tmp/orvek-fuzz-movie-XXXXXX";
    const int descriptor = mkstemp(name.data());
    if (descriptor < 0)
        return 0;
    close(descriptor);
    {
        std::ofstream file(name, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    try {
        auto player = orvek::platform::FFmpegMoviePlayer::create(name);
        for (double time : { 0.0, 1.5, 0.5, 1e9 }) {
            player->seek(time);
            (void)player->currentImage();
        }
        (void)orvek::platform::FFmpegMoviePlayer::decodeNarration(name);
    } catch (const orvek::platform::MovieError&) {
    }
    std::remove(name.c_str());
    return 0;
}
