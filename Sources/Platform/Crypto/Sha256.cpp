#include "Platform/Crypto/Sha256.h"

#include <cassert>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <stdexcept>

namespace orvek::platform {

namespace {

// OpenSSL registers its clean-up at exit when it is first used. First used on a worker thread,
// that clean-up is registered after the worker pool was made, so at exit it runs before the
// pool's threads are joined, and the state OpenSSL keeps for each of those threads is then never
// freed. Set up before main(), its clean-up runs after every pool made later is gone.
[[maybe_unused]] const bool openSSLReady = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr) == 1;

} // namespace

Sha256::Sha256()
    : m_context(EVP_MD_CTX_new())
{
    if (!m_context || EVP_DigestInit_ex(m_context, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(m_context);
        throw std::runtime_error("OpenSSL SHA-256 unavailable");
    }
}

Sha256::~Sha256()
{
    EVP_MD_CTX_free(m_context);
}

void Sha256::update(std::span<const std::uint8_t> bytes)
{
    assert(!m_finalized && "Sha256 updated after finalize()");
    if (!bytes.empty() && EVP_DigestUpdate(m_context, bytes.data(), bytes.size()) != 1) {
        throw std::runtime_error("OpenSSL SHA-256 update failed");
    }
}

void Sha256::update(std::string_view bytes)
{
    update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Sha256Digest Sha256::finalize()
{
    assert(!m_finalized && "Sha256 finalized twice");
    m_finalized = true;
    Sha256Digest digest {};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_context, digest.data(), &length) != 1 || length != digest.size()) {
        throw std::runtime_error("OpenSSL SHA-256 final failed");
    }
    return digest;
}

Sha256Digest sha256(std::span<const std::uint8_t> bytes)
{
    Sha256 hasher;
    hasher.update(bytes);
    return hasher.finalize();
}

Sha256Digest sha256(std::string_view bytes)
{
    return sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string sha256Hex(std::span<const std::uint8_t> bytes)
{
    return hexString(sha256(bytes));
}

std::string sha256Hex(std::string_view bytes)
{
    return hexString(sha256(bytes));
}

std::string hexString(std::span<const std::uint8_t> bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (auto byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0F]);
    }
    return text;
}

} // namespace orvek::platform
