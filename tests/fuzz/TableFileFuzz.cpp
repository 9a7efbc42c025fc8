// libFuzzer target over the data and BLOB file decoders and the operations that read a damaged
// file: open, verification, record and block reads, chain walks. Every input must end in an
// engine error or success, never in a crash or an out-of-bounds access (run under ASan).
// Built and run by scripts/fuzz-tablefiles.

#include "dbengine/base/EngineErrors.h"
#include "dbengine/files/BlobFile.h"
#include "dbengine/files/DataFile.h"
#include "dbengine/files/FileLayer.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace vorn;

namespace {

class TQuietCursor : public TCursorHooks {
public:
    bool RefreshOnCacheMiss() override { return false; }
    int32_t RecordsAhead(int32_t, bool, int32_t max) override { return max; }
    void ReportLogLine(const std::string&) override {}
};

// Puts the bytes into an in-memory file of that name.
void PutMemoryFile(const std::string& name, const uint8_t* data, size_t size) {
    TFileHandler writer;
    writer.FileName = name;
    writer.InMemory = true;
    writer.CreateFile();
    if (size > 0) writer.WriteBufferAt(0, data, static_cast<int64_t>(size));
    writer.CloseFile();
}

template <class F> void Guarded(F&& f) {
    try {
        f();
    } catch (const ECellarEngineError&) {
    }
}

void FuzzDataFile(const uint8_t* data, size_t size) {
    PutMemoryFile("fuzz.DAT", data, size);
    TQuietCursor cursor;
    for (bool verifyOnly : {true, false}) {
        TDataFile file(nullptr, nullptr);
        file.FileName = "fuzz.DAT";
        file.InMemory = true;
        Guarded([&] {
            file.OpenFile();
            bool sound = false;
            Guarded([&] {
                file.VerifyStructure();
                sound = true;
            });
            Guarded([&] { file.VerifyOrRepairHeader(&cursor, verifyOnly); });
            for (int32_t n = 1; n <= 4; ++n) {
                TRecord* r = nullptr;
                Guarded([&] {
                    if (file.GetRecord(&cursor, n, true, n % 2 == 0, n != 3, r)) file.ReleaseRecord(r);
                });
            }
            // Growing the file is only tried once the counts agree with the file (as they do
            // after the open checks or a repair): a damaged count would make the in-memory file
            // grow to gigabytes, which is size, not safety.
            if (sound || !verifyOnly) {
                TRecord* r = nullptr;
                Guarded([&] {
                    if (file.AllocateRecord(&cursor, r)) file.ReleaseRecord(r);
                });
                Guarded([&] { file.WriteModifiedRecords(); });
            }
        });
    }
}

void FuzzBlobFile(const uint8_t* data, size_t size) {
    // The first two bytes choose the block size.
    if (size < 2) return;
    const uint32_t blockSize = 64 + (ReadUInt16LE(data) % 1024);
    PutMemoryFile("fuzz.BLB", data + 2, size - 2);
    TQuietCursor cursor;
    for (bool verifyOnly : {true, false}) {
        TBlobFile file(nullptr, nullptr);
        file.FileName = "fuzz.BLB";
        file.InMemory = true;
        Guarded([&] {
            file.SetBlockSize(blockSize);
            file.OpenFile();
            Guarded([&] { file.VerifyStructure(); });
            bool sound = false;
            Guarded([&] { sound = file.VerifyOrRepairHeader(&cursor, verifyOnly); });
            for (int32_t first = 1; first <= 3; ++first) {
                int32_t start = first;
                Guarded([&] { file.VerifyChain(&cursor, verifyOnly, start, 7, 1, first == 2); });
            }
            int32_t start = 1;
            Guarded([&] { file.FreeChain(&cursor, start, 7, 1, true); });
            if (sound || !verifyOnly) {
                TBlock* b = nullptr;
                Guarded([&] {
                    if (file.AllocateBlock(&cursor, b)) file.ReleaseBlock(b);
                });
                Guarded([&] { file.WriteModifiedBlocks(); });
            }
        });
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CreateFileList();
    if (size >= DataHeaderSize) {
        (void)DecodeDataHeader(data);
    }
    if (size >= FieldDescriptorSize) {
        TFieldDescriptor d = DecodeFieldDescriptor(data);
        uint8_t out[FieldDescriptorSize];
        EncodeFieldDescriptor(d, out);
    }
    if (size >= BlobHeaderSize) (void)DecodeBlobHeader(data);
    if (size >= BlockHeaderSize) (void)DecodeBlockHeader(data);
    if (size > 0 && (data[0] & 1))
        FuzzBlobFile(data + 1, size - 1);
    else if (size > 0)
        FuzzDataFile(data + 1, size - 1);
    return 0;
}
