#pragma once
// Shared by the engine tests: the engine error code an action raises, fake table hooks for the
// file handlers tested without a real table, and a fixture of files in a scratch folder.

#include "dbengine/base/EngineErrors.h"
#include "dbengine/files/FileLayer.h"
#include "dbengine/files/TableHooks.h"

#include "tests/support/HexBytes.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace vorn::test {

// The engine code of the exception, 0 when none was raised.
template <class F> uint16_t CodeOf(F&& f) {
    try {
        f();
    } catch (const ECellarEngineError& e) {
        return e.ErrorCode;
    }
    return 0;
}

// Table hooks of a data or BLOB file on its own: settings, passwords and the transaction state
// are set by the test, the calls counted.
class TFakeFileTable : public TTableHooks {
public:
    std::string TableNameForErrors() const override { return "members"; }
    std::string DatabaseNameForErrors() const override { return "/db"; }
    TFileSessionSettings SessionSettings() const override { return Settings; }
    std::vector<std::string> SessionPasswords() const override { return Passwords; }
    bool TransactionLocked() const override { return InTransaction; }
    void SetChangedInTransaction() override { ++ChangedCount; }
    bool AlwaysAppends() const override { return Appends; }
    void BeforeWritingRecords() override { ++BeforeWrites; }

    TFileSessionSettings Settings;
    std::vector<std::string> Passwords;
    bool InTransaction = false;
    bool Appends = false;
    int ChangedCount = 0;
    int BeforeWrites = 0;
};

// A test of files in a scratch folder of its own, with the engine's file list (made here unless
// the process has one already).
class TEngineFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_ownsFileList = !FileListExists();
        CreateFileList();
    }
    void TearDown() override {
        if (m_ownsFileList) FreeFileList();
    }

    std::string Path(const std::string& name) const { return m_dir.File(name); }
    std::vector<uint8_t> FileBytes(const std::string& name) const { return ReadFileData(Path(name)); }
    void PutFileBytes(const std::string& name, const std::vector<uint8_t>& bytes) const {
        WriteFileData(Path(name), bytes);
    }

    bool m_ownsFileList = false;
    TScratchFolder m_dir;
};

} // namespace vorn::test
