#pragma once
// The key of an encrypted table. The table password goes through a slow key derivation
// (PBKDF2-HMAC-SHA-256 over a random per-table salt); the data file header keeps the salt and a
// short verifier of the derived key in the 16 bytes that once held the password, never the
// password itself. From the derived key come one scrambler key per file of the table (data,
// index, BLOB), and every buffer is scrambled with its file offset as the scrambler's setting,
// so that equal contents at different places never give equal bytes.
//
// Password area at data header +87 (16 bytes): salt (8 bytes), verifier (8 bytes).
// A password counts up to 15 bytes, as the header always did; a longer one never matches.
// A failure of the crypto library (not expected) raises ECellarEngineError 11047
// (CELLAR_OSUNKNOWN), as the scrambler does.

#include "dbengine/files/DataFileFormat.h"
#include "dbengine/files/Scrambler.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace vorn {

enum class TTableFileKind : uint8_t { Data = 1, Index = 2, Blob = 3 };

class TTableCipher {
public:
    using TPasswordArea = std::array<uint8_t, PasswordAreaSize>;

    // A new key for a new password: a fresh random salt. `area` receives the salt and verifier
    // to store in the header.
    static std::shared_ptr<const TTableCipher> CreateForPassword(std::string_view password,
                                                                 TPasswordArea& area);

    // The key of an existing table when the password matches the stored verifier; nullptr when
    // it does not. Keys already derived in this process are reused (the derivation is slow by
    // design and tables are opened often).
    static std::shared_ptr<const TTableCipher> Unlock(std::string_view password, const TPasswordArea& area);

    // True when the password matches the verifier (derives the key, or finds it derived).
    static bool CheckPassword(std::string_view password, const TPasswordArea& area) {
        return Unlock(password, area) != nullptr;
    }

    // Transform a buffer that lies at `fileOffset` of the table's file of that kind, in place.
    // Files of a table stay below 4 GiB (their byte locks lie above), so the offset is 32-bit.
    void ScrambleAt(TTableFileKind kind, uint64_t fileOffset, void* buffer, size_t length) const;
    void UnscrambleAt(TTableFileKind kind, uint64_t fileOffset, void* buffer, size_t length) const;

    // The stored area this key belongs to.
    const TPasswordArea& PasswordArea() const { return m_area; }

    // Iterations of the derivation; part of the file format.
    static constexpr int KdfIterations = 600000;

private:
    TTableCipher(const uint8_t master[32], const TPasswordArea& area);
    const TScrambler& For(TTableFileKind kind) const;

    TPasswordArea m_area;
    TScrambler m_data;
    TScrambler m_index;
    TScrambler m_blob;
};

} // namespace vorn
