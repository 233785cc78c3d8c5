/*
 * Parses minisign public-key and signature files and checks an installer body against them with
 * libsodium. Each file arrives as Base64 of UTF-8 text, which decode_outer_text unwraps. Lines
 * splits that text, decode_record turns one line into a fixed-size byte record, and the parse
 * functions cut the record into algorithm, key id and key or signature bytes. verify compares key
 * ids, checks Ed25519 over the body or its BLAKE2b-512 digest, then checks the global signature.
 * check_installer_signature runs these steps in order and returns the first failure.
 */
#include "lib/minisign/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "lib/base64/base64.hpp"
#include "lib/core/try.hpp"
#include "lib/core/utf8.hpp"

namespace velmor::minisign {
namespace {

constexpr std::string_view trusted_prefix = "trusted comment: ";

// Lines end at LF; a CR right before the LF belongs to the line end. The last
// line needs no LF.
class Lines {
 public:
  explicit Lines(std::string_view text) : rest_(text) {}

  // A final LF ends the last line and opens no empty one: after "a\n" the rest is empty, so next
  // returns nullopt. Only a line ended by LF loses its CR; a last line without LF keeps it.
  std::optional<std::string_view> next() {
    if (done_ || rest_.empty()) return std::nullopt;
    const std::size_t lf = rest_.find('\n');
    std::string_view line;
    if (lf == std::string_view::npos) {
      line = rest_;
      rest_ = {};
      done_ = true;
    } else {
      line = rest_.substr(0, lf);
      rest_.remove_prefix(lf + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    return line;
  }

 private:
  std::string_view rest_;
  bool done_ = false;
};

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> decode_record(std::optional<std::string_view> line) {
  if (!line) return std::nullopt;
  auto bytes = base64::decode(*line);
  if (!bytes || bytes->size() != N) return std::nullopt;
  std::array<std::uint8_t, N> out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

bool supported_algorithm(std::uint8_t first, std::uint8_t second) {
  // Accepts "Ed" and "ED". For a public key either passes, since verify takes the hashing choice
  // from the signature alone.
  return first == 'E' && (second == 'd' || second == 'D');
}

bool ensure_sodium() {
  // The function-local static runs sodium_init once, on first use. A negative result is kept, and
  // every later verify fails with verification_failed.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

Result<std::string> decode_outer_text(std::string_view base64_text) {
  VELMOR_TRY(bytes, base64::decode(base64_text));
  if (!utf8::valid(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
    return fail(
        fmt::format("failed to decode base64 text `{}` to a UTF-8 string: make sure it is the valid Base64 text of the "
                    "signature file (.sig) written by the packaging tool",
                    base64_text));
  }
  return std::string(bytes.begin(), bytes.end());
}

Result<PublicKey> parse_public_key_file(std::string_view text) {
  Lines lines(text);
  // The first line is skipped unread; an empty text fails here.
  if (!lines.next()) return fail(std::string(invalid_encoding));
  // 42 bytes: two algorithm bytes, an eight-byte key id and the 32-byte Ed25519 key, copied out in
  // that order below.
  const auto record = decode_record<42>(lines.next());
  if (!record) return fail(std::string(invalid_encoding));
  if (!supported_algorithm((*record)[0], (*record)[1])) return fail(std::string(unsupported_algorithm));
  PublicKey key;
  std::copy_n(record->begin(), 2, key.algorithm.begin());
  std::copy_n(record->begin() + 2, 8, key.key_id.begin());
  std::copy_n(record->begin() + 10, 32, key.key.begin());
  return key;
}

Result<Signature> parse_signature_file(std::string_view text) {
  Lines lines(text);
  if (!lines.next()) return fail(std::string(invalid_encoding));
  // 74 bytes: two algorithm bytes, the key id and the 64-byte signature. Lines after the fourth
  // are never read.
  const auto record = decode_record<74>(lines.next());
  if (!record) return fail(std::string(invalid_encoding));
  const auto comment_line = lines.next();
  if (!comment_line) return fail(std::string(invalid_encoding));
  const auto global = decode_record<64>(lines.next());
  if (!global) return fail(std::string(invalid_encoding));
  // The prefix and the algorithm are checked only after all four lines decode, so an unknown
  // algorithm is reported only for an otherwise well-formed file.
  if (!comment_line->starts_with(trusted_prefix)) return fail(std::string(invalid_encoding));
  if (!supported_algorithm((*record)[0], (*record)[1])) return fail(std::string(unsupported_algorithm));

  Signature sig;
  std::copy_n(record->begin(), 2, sig.algorithm.begin());
  std::copy_n(record->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(record->begin() + 10, 64, sig.signature.begin());
  sig.trusted_comment = std::string(comment_line->substr(trusted_prefix.size()));
  sig.global_signature = *global;
  return sig;
}

Result<void> verify(std::span<const std::uint8_t> body, const Signature& signature, const PublicKey& key) {
  if (signature.key_id != key.key_id) return fail(std::string(different_key));
  if (!ensure_sodium()) return fail(std::string(verification_failed));

  int status = 0;
  if (signature.algorithm[1] == 'D') {
    // crypto_generichash_BYTES_MAX is 64, so the body is hashed to BLAKE2b-512, and Ed25519 is
    // checked over those 64 bytes.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), body.data(), body.size(), nullptr, 0);
    status = crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data());
  } else {
    status = crypto_sign_verify_detached(signature.signature.data(), body.data(), body.size(), key.key.data());
  }
  if (status != 0) return fail(std::string(verification_failed));

  // The global signature covers the 64 signature bytes followed by the comment text. A changed
  // trusted_comment fails here even after the body check passed.
  std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
  global_message.insert(global_message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(), global_message.size(),
                                  key.key.data()) != 0) {
    return fail(std::string(verification_failed));
  }
  return {};
}

Result<void> check_installer_signature(std::span<const std::uint8_t> body, std::string_view signature_text,
                                       std::string_view pubkey_text) {
  // The key is unwrapped and parsed before the signature, so a bad key is reported first even when
  // the signature text is bad too.
  VELMOR_TRY(key_text, decode_outer_text(pubkey_text));
  VELMOR_TRY(key, parse_public_key_file(key_text));
  VELMOR_TRY(sig_text, decode_outer_text(signature_text));
  VELMOR_TRY(sig, parse_signature_file(sig_text));
  return verify(body, sig, key);
}

}  // namespace velmor::minisign
