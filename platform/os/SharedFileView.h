#pragma once
// A writable view of a whole file, mapped shared: bytes copied into it are in the kernel's page
// cache at once, as a pwrite would leave them, for every reader and for the next flush of the
// file, without a system call.
//
// A page of the view the file does not hold faults, and so does one the kernel cannot read in
// or find space for: the caller writes only bytes it knows the file holds for the time of the
// write (below a size that nobody can cut while it writes), and a fault while copying is caught
// and reported as a failed write instead of ending the process.

#include <cstddef>
#include <cstdint>

namespace vorn {

class TSharedFileView {
public:
    TSharedFileView() = default;
    ~TSharedFileView() { Unmap(); }
    TSharedFileView(const TSharedFileView&) = delete;
    TSharedFileView& operator=(const TSharedFileView&) = delete;

    enum class TResult { Written, NotMapped, Failed };
    // Copies count bytes to offset of the file behind handle, mapping (or widening) the view
    // first when it does not reach them. NotMapped, with nothing written, when the handle cannot
    // be mapped for writing; Failed when the copy faulted (part of the bytes may be written).
    TResult Write(int handle, uint64_t offset, const void* bytes, size_t count);
    void Unmap();

private:
    void* m_base = nullptr;
    size_t m_length = 0;
    bool m_refused = false;
};

} // namespace vorn
