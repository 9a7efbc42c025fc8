#pragma once
// Frames and items of the engine's remote protocol. A frame is a 10-byte header (total length
// 32-bit, code 16-bit, payload length 32-bit, all little-endian and signed) and a payload of
// items; an item is a 32-bit length and that many bytes. Numbers travel at their own width,
// booleans as one byte, texts as their characters.
//
// The reply reader trusts nothing the server sends: every length is checked against the frame,
// a number must arrive at exactly its width, a text at most 255 bytes, a frame at most
// MaxRemoteFrame bytes and an inflated payload at most MaxRemotePayload bytes. Anything else
// raises CELLAR_UNCOMPRESS (15002) with the server address as context.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

inline constexpr size_t RemoteHeaderSize = 10;
// Requests and replies travel in pieces of at most this many bytes.
inline constexpr size_t RemoteTransferPiece = 65536;
// Request and reply buffers grow in steps of this many bytes.
inline constexpr size_t RemoteBufferStep = 32768;
// The largest frame accepted from a server, as it travels.
inline constexpr size_t MaxRemoteFrame = size_t(64) << 20;
// The largest payload a compressed reply may inflate to.
inline constexpr size_t MaxRemotePayload = size_t(128) << 20;
// The longest short string (names, texts) a reply may carry.
inline constexpr size_t MaxRemoteText = 255;

// One request being built.
class TRequestFrame {
public:
    TRequestFrame() = default;
    TRequestFrame(const TRequestFrame&) = default;
    TRequestFrame& operator=(const TRequestFrame&) = default;
    // Wiped: a request may have carried a password.
    ~TRequestFrame() { Wipe(); }

    void SetCode(int16_t code) { m_code = code; }
    int16_t Code() const { return m_code; }
    // Write position 10, payload length 0.
    void Reset();
    void WriteItem(const void* data, size_t size);
    void WriteU8(uint8_t v) { WriteItem(&v, 1); }
    void WriteBool(bool v) { WriteU8(v ? 1 : 0); }
    void WriteU16(uint16_t v);
    void WriteI32(int32_t v);
    void WriteU32(uint32_t v) { WriteI32(static_cast<int32_t>(v)); }
    void WriteI64(int64_t v);
    void WriteF64(double v);
    void WriteText(std::string_view text) { WriteItem(text.data(), text.size()); }
    // Compresses the payload (zlib, level 9) when asked and writes the header. 15001 when the
    // payload cannot be compressed or the frame would exceed 2 GB.
    void Finish(bool compress);

    // The finished frame.
    const uint8_t* Data() const { return m_buffer.data(); }
    size_t TotalLength() const { return m_total; }
    // The 10 header bytes of the finished frame.
    std::vector<uint8_t> Header() const;
    // Overwrites the secret bytes of the buffer (after a login).
    void Wipe();

private:
    void Grow(size_t size);
    std::vector<uint8_t> m_buffer;
    size_t m_writePos = RemoteHeaderSize;
    size_t m_total = 0;
    int16_t m_code = 0;
};

// One reply being read.
class TReplyFrame {
public:
    // Context of the errors raised while reading.
    std::string Server;

    // Checks the announced total length of a frame about to be received (at least the header,
    // at most MaxRemoteFrame): 15002 otherwise.
    void CheckTotalLength(int64_t total) const;
    // The buffer that receives a frame of total bytes (grown in 32768-byte steps).
    uint8_t* Prepare(size_t total);
    // Takes the header of the received frame, checks the payload length against the total and
    // inflates the payload when asked (rewriting the header with the inflated lengths). Sets the
    // read position to 10.
    void Unpack(bool decompress);
    // Decodes a whole frame as received (for tests and the fuzz target).
    void Assign(const uint8_t* data, size_t size, bool decompress);

    int16_t Code() const { return m_code; }
    size_t TotalLength() const { return m_total; }
    size_t BytesLeft() const { return m_readPos < m_total ? m_total - m_readPos : 0; }
    size_t ReadPosition() const { return m_readPos; }

    // The next item: its length and its bytes (valid until the buffer changes).
    size_t ReadItem(const uint8_t*& bytes);
    void SkipItem();
    uint8_t ReadU8();
    bool ReadBool() { return ReadU8() != 0; }
    uint16_t ReadU16();
    int16_t ReadI16() { return static_cast<int16_t>(ReadU16()); }
    int32_t ReadI32();
    uint32_t ReadU32() { return static_cast<uint32_t>(ReadI32()); }
    int64_t ReadI64();
    double ReadF64();
    // A short string: at most 255 bytes.
    std::string ReadText();
    // An item of exactly size bytes.
    std::vector<uint8_t> ReadExact(size_t size);
    void ReadExactInto(void* destination, size_t size);
    // An item of at most maxSize bytes.
    std::vector<uint8_t> ReadBytes(size_t maxSize);

    [[noreturn]] void Fail(std::string_view detail) const;

    // Copies the current reply for later reading (the saved reply of a cursor).
    void CopyFrom(const TReplyFrame& other);

private:
    std::vector<uint8_t> m_buffer;
    size_t m_total = 0;
    size_t m_readPos = RemoteHeaderSize;
    int16_t m_code = 0;
};

// Little-endian helpers of the frame header.
void PutLE16(uint8_t* p, uint16_t v);
void PutLE32(uint8_t* p, uint32_t v);
uint16_t GetLE16(const uint8_t* p);
uint32_t GetLE32(const uint8_t* p);

} // namespace vorn
