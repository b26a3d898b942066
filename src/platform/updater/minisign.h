#pragma once

// minisign public keys and signatures, verified with libsodium's Ed25519.
//
// Public key file: "untrusted comment: ..." then the Base64 of "Ed", the 8-byte key id and the
// 32-byte key. Signature file: "untrusted comment: ...", the Base64 of the algorithm ("ED": the
// signed message is the BLAKE2b-512 hash of the file; "Ed", legacy: the file itself), the key id
// and the 64-byte signature, then "trusted comment: <text>", then the Base64 of the 64-byte
// global signature over the signature bytes followed by the trusted comment's text.

#include <array>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace updater::minisign {

using KeyId = std::array<unsigned char, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<unsigned char, 32> key{};
};

struct Signature {
  bool prehashed = true;
  KeyId key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<unsigned char, 64> global_signature{};
};

// Lines may end in "\n" or "\r\n"; a final line break is optional.
std::expected<PublicKey, std::string> parse_public_key(std::string_view file_text);
std::expected<Signature, std::string> parse_signature(std::string_view file_text);

// As minisign prints it: 16 upper-case hexadecimal digits of the little-endian number.
std::string key_id_text(const KeyId& id);

// The key id matches and the global signature holds, so the trusted comment is the signer's.
std::expected<void, std::string> verify_trusted_comment(const PublicKey& key,
                                                        const Signature& signature);

// The file's own signature: `data` is the whole file.
std::expected<void, std::string> verify_data(const PublicKey& key, const Signature& signature,
                                             std::string_view data);

// The same for a file on disk; a prehashed signature streams it, a legacy one reads it whole.
std::expected<void, std::string> verify_file(const PublicKey& key, const Signature& signature,
                                             const std::filesystem::path& file);

}  // namespace updater::minisign
