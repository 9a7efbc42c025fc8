// libFuzzer target over the index file decoders and the operations that read a damaged index
// file: page decoding (and re-encoding what decoded), header decoding with the strict check and
// verify/repair, and a whole file opened, walked, searched, added to and deleted from. Every
// input must end in an engine error or success, never in a crash, a hang or an out-of-bounds
// access (run under ASan). Built and run by scripts/fuzz-index.
//
// Input: byte 0 chooses the mode (page, header, file); the page mode takes the index's key size,
// compression and flags from bytes 1-4.

#include "dbengine/base/EngineErrors.h"
#include "dbengine/files/FileLayer.h"
#include "dbengine/index/IndexFile.h"
#include "dbengine/index/IndexPages.h"
#include "dbengine/index/IndexVerify.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace vorn;

namespace {

template <class F> void Guarded(F&& f) {
    try {
        f();
    } catch (const ECellarEngineError&) {
    }
}

std::vector<uint8_t> Block(const uint8_t* data, size_t size) {
    std::vector<uint8_t> block(IndexBlockSize, 0);
    std::memcpy(block.data(), data, std::min<size_t>(size, IndexBlockSize));
    return block;
}

void FuzzPage(const uint8_t* data, size_t size) {
    if (size < 4) return;
    TPageIndexInfo info;
    info.IndexNumber = 1;
    info.KeySize = static_cast<int16_t>(data[0] | (data[1] << 8));
    info.Compression = data[2] % 5;
    info.Unique = data[3] & 1;
    info.NoCounts = data[3] & 2;
    info.Descending = data[3] & 4;
    const std::vector<uint8_t> block = Block(data + 4, size - 4);
    TPage page;
    page.SetupForIndex(info);
    if (!page.LoadFromBuffer(block.data(), false) || page.PageType == ptData) return;
    // What decoded encodes and decodes to the same entries.
    std::vector<uint8_t> again(IndexBlockSize);
    if (!page.SaveToBuffer(again.data())) {
        // Only a compressed leaf may not fit once its entries are stored in the usual form.
        if (!page.IsCompressedLeaf()) __builtin_trap();
        return;
    }
    TPage copy;
    copy.SetupForIndex(info);
    if (!copy.LoadFromBuffer(again.data(), false) || copy.EntryCount() != page.EntryCount()) __builtin_trap();
    for (int i = 1; i <= page.EntryCount(); ++i)
        if (std::memcmp(copy.GetKey(i), page.GetKey(i), static_cast<size_t>(info.KeySize)) != 0 ||
            copy.GetValue(i) != page.GetValue(i))
            __builtin_trap();
}

std::vector<TFieldDescriptor> FuzzFields() {
    std::vector<TFieldDescriptor> fields(4);
    const uint8_t types[] = {ftInteger, ftString, ftBlob, ftLargeInt};
    for (int i = 0; i < 4; ++i) {
        fields[i].FieldNumber = static_cast<uint16_t>(i + 1);
        fields[i].FieldType = types[i];
        fields[i].Size = i == 1 ? 20 : 0;
        fields[i].SubType = i == 2 ? fstMemo : 0;
    }
    return fields;
}

void FuzzHeader(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> block = Block(data, size);
    TIndexHeader header = DecodeIndexHeader(block.data());
    std::vector<uint8_t> out(IndexBlockSize);
    EncodeIndexHeader(header, out.data());
    const std::vector<TFieldDescriptor> fields = FuzzFields();
    Guarded([&] { CheckIndexHeader(header, fields, "db", "fuzz"); });
    size_t bytes = 0;
    auto log = [&bytes](const std::string& line) {
        if (line.size() > MaxEngineText) __builtin_trap();
        bytes += line.size();
    };
    TIndexHeader copy = header;
    VerifyIndexHeader(copy, fields, log, true);
    if (!(copy == header)) __builtin_trap(); // verify-only changes nothing
    VerifyIndexHeader(copy, fields, log, false);
    Guarded([&] { CheckIndexHeader(copy, fields, "db", "fuzz"); });
}

void FuzzFile(const uint8_t* data, size_t size) {
    {
        TFileHandler writer;
        writer.FileName = "fuzz.IDX";
        writer.InMemory = true;
        writer.CreateFile();
        if (size > 0) writer.WriteBufferAt(0, data, static_cast<int64_t>(size));
        writer.CloseFile();
    }
    TIndexFile file(nullptr, nullptr, nullptr);
    file.FileName = "fuzz.IDX";
    file.InMemory = true;
    Guarded([&] {
        file.OpenFile();
        const int last = std::min<int>(file.GetSecondaryCount(), MaxSecondaryIndexes);
        std::vector<int> indexes;
        for (int i = 0; i <= last; ++i)
            indexes.push_back(i);
        indexes.push_back(SysDeletedIndexNumber);
        indexes.push_back(SysTextIndexNumber);
        for (int index : indexes) {
            Guarded([&] {
                // Down the left edge, then along the leaves.
                int32_t number = file.GetRootPage(index);
                for (int level = 0; number != 0 && level < 70; ++level) {
                    TPage* page = nullptr;
                    file.GetExistingPage(nullptr, index, number, page);
                    const bool leaf = IsLeafType(page->PageType) || page->EntryCount() == 0;
                    const int32_t next = leaf ? page->NextPage : page->GetValue(1);
                    file.ReleasePage(page);
                    if (leaf) {
                        number = next;
                        for (int steps = 0; number != 0 && steps < 200; ++steps) {
                            file.GetExistingPage(nullptr, index, number, page);
                            number = page->NextPage;
                            file.ReleasePage(page);
                        }
                        break;
                    }
                    number = next;
                }
            });
            const int32_t keySize = file.GetIndexDescriptor(index).KeySize;
            if (!IsValidKeySize(keySize)) continue;
            std::vector<uint8_t> key(static_cast<size_t>(keySize), 0);
            key[0] = 1;
            Guarded([&] {
                TIndexPath path;
                AddIndexKey(file, nullptr, index, path, key.data(), 1);
            });
            Guarded([&] {
                TIndexPath path;
                DeleteIndexKey(file, nullptr, index, path, key.data());
            });
        }
        Guarded([&] {
            TTextIndexParams params;
            file.ReadTextIndexParams(params);
        });
        Guarded([&] { file.FlushPages(false); });
    });
    Guarded([&] { file.CloseFile(); });
    Guarded([] { GetFileList().DeleteFile("fuzz.IDX", true); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!FileListExists()) CreateFileList();
    if (size == 0) return 0;
    switch (data[0] % 3) {
    case 0:
        FuzzPage(data + 1, size - 1);
        break;
    case 1:
        FuzzHeader(data + 1, size - 1);
        break;
    default:
        FuzzFile(data + 1, size - 1);
        break;
    }
    return 0;
}
