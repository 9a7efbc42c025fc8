#pragma once
// A read-only view of the first page of a file, mapped shared: a write by any process shows in
// it at once (both are the same page of the kernel's page cache), so reading a header through
// it sees what a pread would, without a system call.
//
// The view never outlives its descriptor's file: the caller unmaps before closing. Reading a
// page beyond the end of the file faults, so a view is made only over a file at least as long
// as the bytes it is asked for. Another process may still cut the file, and a page the file does
// not hold (a hole) needs room on a file system that keeps pages in memory: a read that faults
// reports it instead of ending the process.

#include <cstddef>
#include <cstdint>

namespace vorn {

class TSharedFileHead {
public:
    // Bytes the view covers (one page on the systems the engine runs on).
    static constexpr size_t Bytes = 4096;

    TSharedFileHead() = default;
    ~TSharedFileHead() { Unmap(); }
    TSharedFileHead(const TSharedFileHead&) = delete;
    TSharedFileHead& operator=(const TSharedFileHead&) = delete;

    // Maps the file's first page when it holds at least `needed` bytes; false (nothing mapped)
    // when it is shorter or the descriptor cannot be mapped (it is write-only, say).
    bool Map(int handle, size_t needed);
    void Unmap();
    bool Mapped() const { return m_base != nullptr; }
    // Copies count bytes at offset; both inside Bytes and the view mapped. False when the page
    // faulted (the caller reads with a call instead).
    bool Read(size_t offset, void* out, size_t count) const;

private:
    const void* m_base = nullptr;
};

} // namespace vorn
