#pragma once
// The runs of bytes that differ between what a file holds and what is to be written over it.
// Changes with fewer unchanged bytes between them than a separate run would cost (a journal
// record, a write) share one run.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vorn {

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
