// Frames and items of the remote protocol, with a bounded reader for replies.

#include "dbengine/remote/RemoteFrame.h"

#include "dbengine/base/EngineErrors.h"
#include "dbengine/base/EngineUtils.h"

#include <cstring>
#include <limits>

namespace vorn {

// Builds request frames and takes reply frames apart. A request goes Reset, then the Write calls,
// each adding a length and its bytes at m_writePos, then Finish, which puts the header in front. A
// reply goes Prepare, the copying in of the received bytes, Unpack, then the Read calls in the
// order the items were written. Every typed read ends in ReadItem, which holds the bounds check
// and moves m_readPos. Buffers grow but are not shrunk, so m_total, not the buffer size, marks
// where a frame ends.
void PutLE16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void PutLE32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t GetLE16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t GetLE32(const uint8_t* p) {
    // Each byte is widened before its shift, because shifting a plain int by 24 could run into the
    // sign bit.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

namespace {
size_t RoundUpToStep(size_t size) {
    // Rounds up to a whole step: 1 gives 32768, 32768 stays as it is and 32769 gives 65536.
    return (size + RemoteBufferStep - 1) / RemoteBufferStep * RemoteBufferStep;
}
} // namespace

// ---- Requests -------------------------------------------------------------------------------

void TRequestFrame::Grow(size_t size) {
    if (m_buffer.size() < size) m_buffer.resize(RoundUpToStep(size), 0);
}

void TRequestFrame::Reset() {
    m_writePos = RemoteHeaderSize;
    m_total = 0;
    Grow(RemoteHeaderSize);
}

void TRequestFrame::WriteItem(const void* data, size_t size) {
    // Keeps the frame's end within a signed 32-bit length. The subtraction is on the limit's side,
    // so a huge size cannot wrap the sum.
    if (size > size_t(std::numeric_limits<int32_t>::max()) - m_writePos - 4)
        RaiseEngineError(CELLAR_COMPRESS);
    Grow(m_writePos + 4 + size);
    PutLE32(&m_buffer[m_writePos], static_cast<uint32_t>(size));
    // An empty item is its zero length alone, and data may then be null.
    if (size) std::memcpy(&m_buffer[m_writePos + 4], data, size);
    m_writePos += 4 + size;
}

void TRequestFrame::WriteU16(uint16_t v) {
    uint8_t b[2];
    PutLE16(b, v);
    WriteItem(b, 2);
}

void TRequestFrame::WriteI32(int32_t v) {
    uint8_t b[4];
    PutLE32(b, static_cast<uint32_t>(v));
    WriteItem(b, 4);
}

void TRequestFrame::WriteI64(int64_t v) {
    uint8_t b[8];
    for (int i = 0; i < 8; ++i)
        b[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
    WriteItem(b, 8);
}

void TRequestFrame::WriteF64(double v) {
    int64_t bits;
    static_assert(sizeof bits == sizeof v);
    // The bit pattern travels, not a converted number: 1.0 goes out as six zero bytes, then F0 and
    // 3F.
    std::memcpy(&bits, &v, sizeof v);
    WriteI64(bits);
}

void TRequestFrame::Finish(bool compress) {
    Grow(RemoteHeaderSize);
    // A request with one 16-bit item has payload 6 (length 4, value 2) and total 16.
    size_t payload = m_writePos - RemoteHeaderSize;
    if (compress) {
        std::vector<uint8_t> packed = CompressBuffer(m_buffer.data() + RemoteHeaderSize, payload);
        Grow(RemoteHeaderSize + packed.size());
        // The packed bytes replace the plain ones while m_writePos stays, so a second compressing
        // Finish would pack packed data.
        std::memcpy(&m_buffer[RemoteHeaderSize], packed.data(), packed.size());
        payload = packed.size();
    }
    m_total = RemoteHeaderSize + payload;
    PutLE32(&m_buffer[0], static_cast<uint32_t>(m_total));
    PutLE16(&m_buffer[4], static_cast<uint16_t>(m_code));
    PutLE32(&m_buffer[6], static_cast<uint32_t>(payload));
}

std::vector<uint8_t> TRequestFrame::Header() const {
    return std::vector<uint8_t>(m_buffer.begin(), m_buffer.begin() + RemoteHeaderSize);
}

void TRequestFrame::Wipe() {
    // Volatile keeps the compiler from dropping writes nobody reads. The whole buffer is cleared,
    // since bytes of a longer earlier request can lie past the current end.
    volatile uint8_t* p = m_buffer.data();
    for (size_t i = 0; i < m_buffer.size(); ++i)
        p[i] = 0;
}

// ---- Replies --------------------------------------------------------------------------------

void TReplyFrame::Fail(std::string_view detail) const {
    RaiseEngineError(CELLAR_UNCOMPRESS, Server, {}, {}, {}, {}, {}, detail);
}

void TReplyFrame::CheckTotalLength(int64_t total) const {
    if (total < int64_t(RemoteHeaderSize) || total > int64_t(MaxRemoteFrame))
        Fail("reply length out of bounds");
}

uint8_t* TReplyFrame::Prepare(size_t total) {
    CheckTotalLength(static_cast<int64_t>(total));
    if (m_buffer.size() < total) m_buffer.resize(RoundUpToStep(total), 0);
    // With the total at 0, every read fails until Unpack has accepted the header.
    m_total = 0;
    m_readPos = RemoteHeaderSize;
    m_code = 0;
    return m_buffer.data();
}

void TReplyFrame::Unpack(bool decompress) {
    const int32_t total = static_cast<int32_t>(GetLE32(&m_buffer[0]));
    CheckTotalLength(total);
    m_total = static_cast<size_t>(total);
    m_code = static_cast<int16_t>(GetLE16(&m_buffer[4]));
    const int32_t payload = static_cast<int32_t>(GetLE32(&m_buffer[6]));
    if (payload < 0 || size_t(payload) != m_total - RemoteHeaderSize) {
        // Leaves a frame without items, so BytesLeft gives 0 after the failure.
        m_total = RemoteHeaderSize;
        Fail("payload length does not match the frame");
    }
    m_readPos = RemoteHeaderSize;
    if (decompress) {
        std::vector<uint8_t> plain;
        try {
            // The limit is handed to the inflater, so a small reply cannot grow past it before its
            // size is known.
            plain = UncompressBuffer(m_buffer.data() + RemoteHeaderSize, size_t(payload), MaxRemotePayload);
        } catch (const ECellarEngineError&) {
            m_total = RemoteHeaderSize;
            Fail("payload does not inflate");
        }
        m_total = RemoteHeaderSize + plain.size();
        if (m_buffer.size() < m_total) m_buffer.resize(RoundUpToStep(m_total), 0);
        if (!plain.empty()) std::memcpy(&m_buffer[RemoteHeaderSize], plain.data(), plain.size());
        // The header now describes the inflated frame, which may be longer than MaxRemoteFrame
        // because that limit applies to the frame as it travels.
        PutLE32(&m_buffer[0], static_cast<uint32_t>(m_total));
        PutLE32(&m_buffer[6], static_cast<uint32_t>(plain.size()));
    }
}

void TReplyFrame::Assign(const uint8_t* data, size_t size, bool decompress) {
    if (size < RemoteHeaderSize) Fail("reply shorter than its header");
    const int64_t total = static_cast<int32_t>(GetLE32(data));
    CheckTotalLength(total);
    // Checked before the copy, so Unpack finds a header that agrees with the buffer Prepare sized.
    if (size_t(total) != size) Fail("reply length does not match the bytes received");
    std::memcpy(Prepare(size), data, size);
    Unpack(decompress);
}

size_t TReplyFrame::ReadItem(const uint8_t*& bytes) {
    if (m_readPos > m_total || m_total - m_readPos < 4) Fail("item length past the end of the reply");
    const int32_t length = static_cast<int32_t>(GetLE32(&m_buffer[m_readPos]));
    // With 10 bytes left, a length of 6 just fits and 7 fails. Comparing with what is left, rather
    // than adding to the position, avoids an overflow.
    if (length < 0 || size_t(length) > m_total - m_readPos - 4) Fail("item past the end of the reply");
    bytes = m_buffer.data() + m_readPos + 4;
    m_readPos += 4 + size_t(length);
    return size_t(length);
}

void TReplyFrame::SkipItem() {
    const uint8_t* bytes;
    ReadItem(bytes);
}

void TReplyFrame::ReadExactInto(void* destination, size_t size) {
    const uint8_t* bytes;
    // The item is already consumed when its width proves wrong, so a caller cannot retry it as
    // another type.
    if (ReadItem(bytes) != size) Fail("item of the wrong width");
    if (size) std::memcpy(destination, bytes, size);
}

uint8_t TReplyFrame::ReadU8() {
    uint8_t v;
    ReadExactInto(&v, 1);
    return v;
}

uint16_t TReplyFrame::ReadU16() {
    uint8_t b[2];
    ReadExactInto(b, 2);
    return GetLE16(b);
}

int32_t TReplyFrame::ReadI32() {
    uint8_t b[4];
    ReadExactInto(b, 4);
    return static_cast<int32_t>(GetLE32(b));
}

int64_t TReplyFrame::ReadI64() {
    uint8_t b[8];
    ReadExactInto(b, 8);
    return static_cast<int64_t>(uint64_t(GetLE32(b)) | (uint64_t(GetLE32(b + 4)) << 32));
}

double TReplyFrame::ReadF64() {
    const int64_t bits = ReadI64();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

std::string TReplyFrame::ReadText() {
    const uint8_t* bytes;
    const size_t length = ReadItem(bytes);
    // The limit counts bytes, not characters, and is tested before the copy is made.
    if (length > MaxRemoteText) Fail("text longer than 255 bytes");
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

std::vector<uint8_t> TReplyFrame::ReadExact(size_t size) {
    // A size of 0 still expects an item, one of length 0.
    std::vector<uint8_t> out(size);
    ReadExactInto(out.data(), size);
    return out;
}

std::vector<uint8_t> TReplyFrame::ReadBytes(size_t maxSize) {
    const uint8_t* bytes;
    const size_t length = ReadItem(bytes);
    if (length > maxSize) Fail("item longer than its field");
    return std::vector<uint8_t>(bytes, bytes + length);
}

void TReplyFrame::CopyFrom(const TReplyFrame& other) {
    if (m_buffer.size() < other.m_total) m_buffer.resize(RoundUpToStep(other.m_total), 0);
    if (other.m_total) std::memcpy(m_buffer.data(), other.m_buffer.data(), other.m_total);
    m_total = other.m_total;
    m_code = other.m_code;
    // The copy starts again at its first item, wherever the other frame's reading had got to.
    m_readPos = RemoteHeaderSize;
    Server = other.Server;
}

} // namespace vorn
