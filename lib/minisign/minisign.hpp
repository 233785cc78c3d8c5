#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "lib/core/error.hpp"

namespace velmor::minisign {

// minisign signatures and public keys, as the minisign tool writes them
// (https://jedisct1.github.io/minisign/#signature-format): Ed25519 over the file
// or over its BLAKE2b-512 hash, and the trusted comment signed with it.

inline constexpr std::string_view invalid_encoding = "Invalid encoding in minisign data";
inline constexpr std::string_view unsupported_algorithm =
    "This signature algorithm is not supported by this implementation";
inline constexpr std::string_view different_key =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view verification_failed = "The signature verification failed";

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  std::array<std::uint8_t, 2> algorithm{};
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  std::array<std::uint8_t, 2> algorithm{};  // "Ed": over the body, "ED": over its BLAKE2b-512 digest
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: ", without its line end
  std::array<std::uint8_t, 64> global_signature{};
};

// The two files as text (already taken out of their outer Base64 wrapping).
Result<PublicKey> parse_public_key_file(std::string_view text);
Result<Signature> parse_signature_file(std::string_view text);

// The outer wrapping used by the update manifest and the settings: standard
// Base64 of a UTF-8 text.
Result<std::string> decode_outer_text(std::string_view base64_text);

// Key id first, so a signature by another key is refused before any Ed25519 work.
Result<void> verify(std::span<const std::uint8_t> body, const Signature& signature, const PublicKey& key);

// Base64-wrapped signature file and public-key file, checked in that order:
// key text, key file, signature text, signature file, key id, signature,
// global signature.
Result<void> check_installer_signature(std::span<const std::uint8_t> body, std::string_view signature_text,
                                       std::string_view pubkey_text);

}  // namespace velmor::minisign
