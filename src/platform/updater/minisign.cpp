#include "platform/updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/base64.h"
#include "platform/files.h"

namespace updater::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::string_view kFileMismatch =
    "signature invalide : le paquet ne correspond pas à sa signature";

std::vector<std::string_view> lines(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  std::vector<std::string_view> result;
  for (;;) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    result.push_back(line);
    if (end == std::string_view::npos) return result;
    text.remove_prefix(end + 1);
  }
}

template <std::size_t N>
void copy_bytes(std::array<unsigned char, N>& to, std::string_view from) {
  std::memcpy(to.data(), from.data(), N);
}

bool sodium_ready() {
  return sodium_init() >= 0;
}

bool ed25519_holds(const std::array<unsigned char, 64>& signature, std::string_view message,
                   const PublicKey& key) {
  return crypto_sign_verify_detached(signature.data(),
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.key.data()) == 0;
}

std::expected<void, std::string> verify_hash(const PublicKey& key, const Signature& signature,
                                             crypto_generichash_state& state) {
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash_final(&state, hash.data(), hash.size());
  const std::string_view message(reinterpret_cast<const char*>(hash.data()), hash.size());
  if (!ed25519_holds(signature.signature, message, key)) {
    return std::unexpected(std::string(kFileMismatch));
  }
  return {};
}

}  // namespace

std::expected<PublicKey, std::string> parse_public_key(std::string_view file_text) {
  const auto refuse = [](std::string_view why) {
    return std::unexpected("clé publique illisible : " + std::string(why));
  };
  const auto parts = lines(file_text);
  if (parts.size() != 2 || !parts[0].starts_with(kUntrusted)) {
    return refuse("une ligne de commentaire puis une ligne de clé sont attendues");
  }
  const auto bytes = base64::decode(parts[1]);
  if (!bytes) return refuse("la ligne de clé n'est pas du Base64");
  if (bytes->size() != 2 + 8 + 32) return refuse("longueur de clé incorrecte");
  if (!bytes->starts_with("Ed")) return refuse("algorithme de clé inconnu");
  PublicKey key;
  copy_bytes(key.key_id, std::string_view(*bytes).substr(2, 8));
  copy_bytes(key.key, std::string_view(*bytes).substr(10, 32));
  return key;
}

std::expected<Signature, std::string> parse_signature(std::string_view file_text) {
  const auto refuse = [](std::string_view why) {
    return std::unexpected("signature illisible : " + std::string(why));
  };
  const auto parts = lines(file_text);
  if (parts.size() != 4 || !parts[0].starts_with(kUntrusted) || !parts[2].starts_with(kTrusted)) {
    return refuse("quatre lignes au format minisign sont attendues");
  }
  const auto bytes = base64::decode(parts[1]);
  if (!bytes) return refuse("la ligne de signature n'est pas du Base64");
  if (bytes->size() != 2 + 8 + 64) return refuse("longueur de signature incorrecte");
  Signature signature;
  if (bytes->starts_with("ED")) {
    signature.prehashed = true;
  } else if (bytes->starts_with("Ed")) {
    signature.prehashed = false;
  } else {
    return refuse("algorithme de signature inconnu");
  }
  copy_bytes(signature.key_id, std::string_view(*bytes).substr(2, 8));
  copy_bytes(signature.signature, std::string_view(*bytes).substr(10, 64));
  signature.trusted_comment = parts[2].substr(kTrusted.size());
  const auto global = base64::decode(parts[3]);
  if (!global) return refuse("la signature globale n'est pas du Base64");
  if (global->size() != 64) return refuse("longueur de la signature globale incorrecte");
  copy_bytes(signature.global_signature, *global);
  return signature;
}

std::string key_id_text(const KeyId& id) {
  std::string text;
  for (auto byte = id.rbegin(); byte != id.rend(); ++byte) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", *byte);
    text += digits;
  }
  // minisign prints the id as one hexadecimal number, without leading zeros.
  const auto first = text.find_first_not_of('0');
  return first == std::string::npos ? "0" : text.substr(first);
}

std::expected<void, std::string> verify_trusted_comment(const PublicKey& key,
                                                        const Signature& signature) {
  if (!sodium_ready()) return std::unexpected("libsodium indisponible");
  if (signature.key_id != key.key_id) {
    return std::unexpected("signature faite avec une autre clé (" + key_id_text(signature.key_id) +
                           " au lieu de " + key_id_text(key.key_id) + ")");
  }
  std::string signed_text(reinterpret_cast<const char*>(signature.signature.data()),
                          signature.signature.size());
  signed_text += signature.trusted_comment;
  if (!ed25519_holds(signature.global_signature, signed_text, key)) {
    return std::unexpected("signature invalide : le commentaire de confiance a été modifié");
  }
  return {};
}

std::expected<void, std::string> verify_data(const PublicKey& key, const Signature& signature,
                                             std::string_view data) {
  if (!sodium_ready()) return std::unexpected("libsodium indisponible");
  if (!signature.prehashed) {
    if (!ed25519_holds(signature.signature, data, key)) {
      return std::unexpected(std::string(kFileMismatch));
    }
    return {};
  }
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(data.data()),
                            data.size());
  return verify_hash(key, signature, state);
}

std::expected<void, std::string> verify_file(const PublicKey& key, const Signature& signature,
                                             const std::filesystem::path& file) {
  if (!signature.prehashed) {
    const auto data = files::read_all(file);
    if (!data) return std::unexpected("lecture du paquet impossible : " + data.error());
    return verify_data(key, signature, *data);
  }
  if (!sodium_ready()) return std::unexpected("libsodium indisponible");
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected("lecture du paquet impossible : " + file.string());
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<char> buffer(1 << 16);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                              static_cast<unsigned long long>(in.gcount()));
  }
  if (in.bad()) return std::unexpected("lecture du paquet impossible : " + file.string());
  return verify_hash(key, signature, state);
}

}  // namespace updater::minisign
