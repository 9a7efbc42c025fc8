#pragma once
// The runs of bytes that differ between what a file holds and what is to be written over it.
// Changes with fewer unchanged bytes between them than a separate run would cost (a journal
// record, a write) share one run.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace vorn {

// The bytes [begin, end) of [0, size) from the first to the last that differ; begin == end when
// none does. Only the equal head and tail are compared, a chunk at a time.
inline std::pair<size_t, size_t> ChangedSpan(const uint8_t* old, const uint8_t* now, size_t size) {
    constexpr size_t Chunk = 64;
    size_t begin = 0;
    while (size - begin >= Chunk && std::memcmp(old + begin, now + begin, Chunk) == 0)
        begin += Chunk;
    while (begin < size && old[begin] == now[begin])
        ++begin;
    if (begin == size) return {0, 0};
    size_t end = size;
    while (end - begin >= Chunk && std::memcmp(old + end - Chunk, now + end - Chunk, Chunk) == 0)
        end -= Chunk;
    while (old[end - 1] == now[end - 1])
        --end;
    return {begin, end};
}

// Calls run(begin, end) for each run of [0, size) in which `now` differs from `old`, in order.
template <typename TRun>
void ForEachChangedRun(const uint8_t* old, const uint8_t* now, size_t size, TRun&& run) {
    // Compared a chunk at a time; a run ends after two unchanged chunks.
    constexpr size_t Chunk = 32;
    constexpr size_t JoinGap = 2 * Chunk;
    const auto same = [&](size_t at) {
        return std::memcmp(old + at, now + at, std::min(Chunk, size - at)) == 0;
    };
    size_t at = 0;
    while (at < size) {
        if (same(at)) {
            at += Chunk;
            continue;
        }
        size_t first = at;
        while (old[first] == now[first])
            ++first;
        size_t last = std::min(at + Chunk, size); // the end of the last changed chunk
        for (size_t next = last; next < size && next - last < JoinGap; next += Chunk)
            if (!same(next)) last = std::min(next + Chunk, size);
        while (old[last - 1] == now[last - 1])
            --last;
        run(first, last);
        at = (last + Chunk - 1) / Chunk * Chunk;
    }
}

} // namespace vorn
