#pragma once

// SHA-256 digests (OpenSSL libcrypto), written as 64 lower-case hexadecimal digits.
//
// Sha256 hashes data given in pieces; the free functions hash one buffer. A Sha256 object belongs
// to one thread at a time; the free functions may be called from any thread.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// OpenSSL's digest context, kept out of this header.
struct evp_md_ctx_st;

namespace orvek::platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::span<const std::uint8_t> bytes);
    void update(std::string_view bytes);

    // The digest of everything given so far. The object must not be updated afterwards.
    [[nodiscard]] Sha256Digest finalize();

private:
    evp_md_ctx_st* m_context = nullptr;
    bool m_finalized = false;
};

[[nodiscard]] Sha256Digest sha256(std::span<const std::uint8_t> bytes);
[[nodiscard]] Sha256Digest sha256(std::string_view bytes);

// The digest of the bytes as 64 lower-case hexadecimal digits.
[[nodiscard]] std::string sha256Hex(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::string sha256Hex(std::string_view bytes);

// Bytes as lower-case hexadecimal digits, two per byte.
[[nodiscard]] std::string hexString(std::span<const std::uint8_t> bytes);

} // namespace orvek::platform
