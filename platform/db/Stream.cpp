// The framework's byte stream and its in-memory form.

#include "platform/db/Stream.h"

#include <algorithm>
#include <cstring>

namespace vorn {

// The end is found by seeking there, so the old position is saved first and restored last; a
// caller can ask for the size in the middle of reading.
int64_t TStream::Size() {
    const int64_t position = Seek(0, soCurrent);
    const int64_t size = Seek(0, soEnd);
    Seek(position, soBeginning);
    return size;
}

// One Read call must deliver the whole count. On a short read the exception comes after the
// position may have moved.
void TStream::ReadBuffer(void* buffer, int32_t count) {
    if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int32_t count) {
    if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    // The buffer is no larger than the copy needs. For 150000 bytes the loop moves 65536, 65536
    // and then 18928.
    std::vector<uint8_t> chunk(static_cast<size_t>(std::min<int64_t>(count, 65536)));
    int64_t done = 0;
    while (done < count) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(count - done, 65536));
        source.ReadBuffer(chunk.data(), n);
        WriteBuffer(chunk.data(), n);
        done += n;
    }
    return done;
}

std::vector<uint8_t> TStream::ReadRest() {
    std::vector<uint8_t> out;
    uint8_t chunk[4096];
    for (;;) {
        // A short read is not the end here; the loop stops only when Read gives nothing.
        const int32_t n = Read(chunk, sizeof chunk);
        if (n <= 0) break;
        out.insert(out.end(), chunk, chunk + n);
    }
    return out;
}

int32_t TMemoryStream::Read(void* buffer, int32_t count) {
    if (count <= 0 || m_position >= static_cast<int64_t>(m_data.size())) return 0;
    const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(m_data.size()) - m_position);
    std::memcpy(buffer, m_data.data() + m_position, static_cast<size_t>(n));
    m_position += n;
    return static_cast<int32_t>(n);
}

int32_t TMemoryStream::Write(const void* buffer, int32_t count) {
    if (count <= 0 || m_position < 0) return 0;
    const int64_t end = m_position + count;
    // Writing past the end fills the gap with zeros: 4 bytes held, position 10 and 2 bytes written
    // give 12 bytes, of which 4 to 9 are zero.
    if (end > static_cast<int64_t>(m_data.size())) m_data.resize(static_cast<size_t>(end), 0);
    std::memcpy(m_data.data() + m_position, buffer, static_cast<size_t>(count));
    m_position = end;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    switch (origin) {
    case soBeginning:
        m_position = offset;
        break;
    case soCurrent:
        m_position += offset;
        break;
    case soEnd:
        m_position = static_cast<int64_t>(m_data.size()) + offset;
        break;
    }
    return m_position;
}

// This only shrinks. A position at or past the end leaves the data as it is.
void TMemoryStream::Truncate() {
    if (m_position >= 0 && m_position < static_cast<int64_t>(m_data.size()))
        m_data.resize(static_cast<size_t>(m_position));
}

} // namespace vorn
