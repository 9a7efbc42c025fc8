#pragma once
// The framework's byte stream: Read, Write and Seek are the class's own; ReadBuffer and
// WriteBuffer insist on the whole count; Truncate cuts at the position. TMemoryStream holds its
// bytes in memory.

#include "platform/Exceptions.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vorn {

// A short read or write through ReadBuffer / WriteBuffer.
class EReadError : public Exception {
public:
    using Exception::Exception;
};
class EWriteError : public Exception {
public:
    using Exception::Exception;
};

enum TSeekOrigin : uint16_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream {
public:
    virtual ~TStream() = default;
    // Bytes read or written; fewer (even 0) at the end or when the stream cannot take them.
    virtual int32_t Read(void* buffer, int32_t count) = 0;
    virtual int32_t Write(const void* buffer, int32_t count) = 0;
    // The new position. No bound is checked: a position past the end is allowed.
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
    // Cuts the stream at the current position.
    virtual void Truncate() = 0;

    int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(int64_t position) { Seek(position, soBeginning); }
    // Through Seek, the position kept.
    virtual int64_t Size();

    // EReadError "Stream read error" / EWriteError "Stream write error" on a short count.
    void ReadBuffer(void* buffer, int32_t count);
    void WriteBuffer(const void* buffer, int32_t count);
    // Copies count bytes from the source's position (0: the whole source from its start);
    // raises as ReadBuffer / WriteBuffer. Returns the bytes copied.
    int64_t CopyFrom(TStream& source, int64_t count);
    // The rest of the stream from the position.
    std::vector<uint8_t> ReadRest();
};

class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<uint8_t> data) : m_data(std::move(data)) {}
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void Truncate() override;
    int64_t Size() override { return static_cast<int64_t>(m_data.size()); }
    const std::vector<uint8_t>& Data() const { return m_data; }

private:
    std::vector<uint8_t> m_data;
    int64_t m_position = 0;
};

} // namespace vorn
