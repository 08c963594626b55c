#pragma once

// The allocator's per-thread arenas, limited for a long-lived process with many threads.
//
// glibc gives each thread that meets a busy arena one of its own, up to eight per processor. The
// application's worker threads each handle full-size screenshots and encoder pictures (8 MB at
// 1920x1080) in turn, and every arena they touch keeps its freed pictures for later: during a
// screen recording the default left about 200 MB free but held in ten arenas, and the process
// about 100 MB larger than with two, at no measurable cost in processor time (the threads
// allocate seldom; the pictures themselves are the work). One arena saved another 30 MB during the
// recording but nothing at the peak after it, so two are kept to spare the threads a single lock.
//
// Blocks of largeBlockThreshold and more get pages of their own, returned to the system when freed.
// glibc's default starts at 128 KiB but raises that bound to the size of every such block freed,
// so after the first picture went back, every later one was cut from an arena and its pages stayed
// with the process once freed: the pictures of the capture, the encoder, the review's decoded
// frames and the text recognition's crops piled up there. A fixed bound keeps them out of the
// arenas; mapping a picture costs far less than the work done on it.
//
// limitMemoryArenas() sets both and is called first thing in main(), before any thread starts: an arena made
// before the limit stays. Sanitizer builds replace the allocator, which then ignores the limit.
//
// Smaller blocks freed in an arena stay with the process until the arena's top is free. A stage
// that frees a lot of them at once (a speech decoder's model, the text recognition engines of a
// review: tens of MB of small blocks each) calls releaseFreedMemory() after, which hands the free
// pages of every arena back to the system (a few milliseconds); without it, the process stayed
// about 140 MB above idle after a review until something else trimmed it.

namespace orvek::platform {

// The most arenas the process uses from now on.
inline constexpr int memoryArenaLimit = 2;
// The smallest block given pages of its own (a 1920x1080 picture is 8 MB, its YUV form 3 MB).
inline constexpr int largeBlockThreshold = 1 << 20;

void limitMemoryArenas();

void releaseFreedMemory();

} // namespace orvek::platform
