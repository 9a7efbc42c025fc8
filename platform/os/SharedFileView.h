#pragma once
// A writable view of a whole file, mapped shared: bytes copied into it are in the kernel's page
// cache at once, as a pwrite would leave them, for every reader and for the next flush of the
// file, without a system call.
//
// A page costs a fault the first time this process writes it through the view, and a fault costs
// several write calls: a page goes into the view only after it was written with calls a few
// times (WritesBeforeMapping), so that the pages written again and again (a header, the last
// leaf of a growing index) go without calls and the ones written now and then (a leaf somewhere
// in a large index) without faults.
//
// A page of the view the file does not hold faults, and so does one the kernel cannot read in
// or find space for: the caller writes only bytes it knows the file holds for the time of the
// write (below a size that nobody can cut while it writes), and a fault while copying is caught
// and reported as a failed write instead of ending the process.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorn {

// Copies count bytes from or to a shared mapping: false when a page of it faulted (the kernel
// could not read it in or find room for it, or the file no longer reaches it), which ends the
// copy part way instead of the process.
bool CopyCatchingBusErrors(void* to, const void* from, size_t count);

class TSharedFileView {
public:
    static constexpr uint8_t WritesBeforeMapping = 3;

    // writesBeforeMapping: calls a page is left to before it is written through the view.
    explicit TSharedFileView(uint8_t writesBeforeMapping = WritesBeforeMapping)
        : m_writesBeforeMapping(writesBeforeMapping) {}
    ~TSharedFileView() { Unmap(); }
    TSharedFileView(const TSharedFileView&) = delete;
    TSharedFileView& operator=(const TSharedFileView&) = delete;

    enum class TResult { Written, NotMapped, Failed };
    // Copies count bytes to offset of the file behind handle, mapping (or widening) the view
    // first when it does not reach them. NotMapped, with nothing written, when the caller is to
    // write them with a call: a page of them was written too few times yet, or the handle cannot
    // be mapped for writing. Failed when the copy faulted (part of the bytes may be written).
    TResult Write(int handle, uint64_t offset, const void* bytes, size_t count);
    // Before the handle is closed: the view and what it knew of the file's pages go.
    void Unmap();

private:
    // Whether every page of the range was written often enough to be mapped; counts this write.
    bool Warm(uint64_t offset, uint64_t end);
    void Release();

    uint8_t m_writesBeforeMapping;
    std::vector<uint8_t> m_writes; // per page of the file: writes so far, up to the limit
    void* m_base = nullptr;
    size_t m_length = 0;
    bool m_refused = false;
};

} // namespace vorn
