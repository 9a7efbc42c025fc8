#pragma once
// The scrambler of encrypted tables: a keyed, length-preserving transformation applied in place
// to every header, descriptor area, record, index page and BLOB block of an encrypted table right
// before it is written, and undone right after it is read. All files of one table share it.
//
// The transformation is a four-round Feistel cipher over the whole buffer (HMAC-SHA-256 of the
// round, the setting and one half keys an AES-256-CTR stream that is XORed onto the other half),
// so every output byte depends on every input byte, on the key and on the setting. It has no nonce: equal
// buffers under the same key and setting scramble to equal bytes. A one-byte buffer is XORed with a keyed
// byte.
//
// The key is given by the owner of the table (no key is built in); the setting separates uses
// that must not share a transformation (description and password use a second setting).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

struct evp_md_ctx_st; // the crypto library's digest context

namespace vorn {

class TScrambler {
public:
    // Any key bytes; they are reduced to 32 bytes with SHA-256. An empty key is allowed but
    // gives no secrecy. Copies share the keyed state; a scrambler may be used from several
    // threads at once.
    explicit TScrambler(std::span<const uint8_t> key);
    explicit TScrambler(std::string_view key);

    // Transform length bytes in place, and undo it. A length of 0 does nothing. A failure of the
    // crypto library (not expected) raises ECellarEngineError 11047 (CELLAR_OSUNKNOWN, with the
    // failure in its detail) and leaves the buffer unspecified.
    void ScrambleBuffer(void* buffer, size_t length, uint32_t setting = 0) const;
    void UnscrambleBuffer(void* buffer, size_t length, uint32_t setting = 0) const;

private:
    void Crypt(uint8_t* data, size_t length, uint32_t setting, bool forward) const;
    void RoundSeed(int round, uint32_t setting, const uint8_t* half, size_t length, uint8_t seed[32]) const;

    // HMAC-SHA-256 under the key, with the key's inner and outer blocks already absorbed.
    std::shared_ptr<evp_md_ctx_st> m_inner;
    std::shared_ptr<evp_md_ctx_st> m_outer;
};

} // namespace vorn
