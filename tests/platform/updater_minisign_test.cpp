#include "platform/updater/minisign.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/base64.h"
#include "support/temp_dir.h"
#include "updater_fixtures.h"

namespace {

namespace minisign = updater::minisign;
using namespace updater_fixtures;

const std::string kFileMismatch = "signature invalide : le paquet ne correspond pas à sa signature";
const std::string kCommentAltered =
    "signature invalide : le commentaire de confiance a été modifié";

class UpdaterMinisign : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    keys_ = new KeyPair(KeyPair::make(dir_->path() / "keys"));
    other_ = new KeyPair(KeyPair::make(dir_->path() / "other"));
  }
  static void TearDownTestSuite() {
    delete other_;
    delete keys_;
    delete dir_;
  }

  static minisign::PublicKey key(const KeyPair& pair) {
    const auto key = minisign::parse_public_key(read(pair.pub));
    EXPECT_TRUE(key) << key.error();
    return key.value_or(minisign::PublicKey{});
  }
  static minisign::Signature signature(const std::string& text) {
    const auto signature = minisign::parse_signature(text);
    EXPECT_TRUE(signature) << signature.error();
    return signature.value_or(minisign::Signature{});
  }
  fs::path file(const std::string& bytes) {
    const auto path = dir_->path() / "file.bin";
    write(path, bytes);
    return path;
  }

  static TempDir* dir_;
  static KeyPair* keys_;
  static KeyPair* other_;
};

TempDir* UpdaterMinisign::dir_ = nullptr;
KeyPair* UpdaterMinisign::keys_ = nullptr;
KeyPair* UpdaterMinisign::other_ = nullptr;

TEST_F(UpdaterMinisign, ReadsThePublicKeyFileAndItsKeyId) {
  const std::string text = read(keys_->pub);
  const auto parsed = key(*keys_);
  const std::string comment = text.substr(0, text.find('\n'));
  EXPECT_EQ(comment,
            "untrusted comment: minisign public key " + minisign::key_id_text(parsed.key_id));
  const auto crlf = minisign::parse_public_key(comment + "\r\n" + text.substr(text.find('\n') + 1));
  ASSERT_TRUE(crlf) << crlf.error();
  EXPECT_EQ(crlf->key, parsed.key);
}

TEST(UpdaterMinisignKeyId, PrintedLikeMinisignWithoutLeadingZeros) {
  EXPECT_EQ(minisign::key_id_text({0x2B, 0x65, 0x04, 0xD4, 0xAE, 0xBD, 0xBF, 0x9B}),
            "9BBFBDAED404652B");
  EXPECT_EQ(minisign::key_id_text({0x2B, 0x65, 0x04, 0xD4, 0xAE, 0xBD, 0x0F, 0x00}),
            "FBDAED404652B");
  EXPECT_EQ(minisign::key_id_text({}), "0");
}

TEST_F(UpdaterMinisign, AcceptsSignaturesMadeByMinisign) {
  const std::string data = random_bytes(100000, 1);
  const auto path = file(data);
  for (const bool legacy : {false, true}) {
    const auto sig = signature(sign(*keys_, path, "version:0.8.0 file:file.bin", legacy));
    EXPECT_EQ(sig.prehashed, !legacy);
    EXPECT_EQ(sig.trusted_comment, "version:0.8.0 file:file.bin");
    EXPECT_TRUE(minisign::verify_trusted_comment(key(*keys_), sig));
    const auto from_file = minisign::verify_file(key(*keys_), sig, path);
    EXPECT_TRUE(from_file) << from_file.error();
    const auto from_data = minisign::verify_data(key(*keys_), sig, data);
    EXPECT_TRUE(from_data) << from_data.error();
  }
}

TEST_F(UpdaterMinisign, RefusesWhatTheKeyDidNotSign) {
  const std::string data = random_bytes(5000, 2);
  std::string flipped = data;
  flipped[1234] ^= 0x01;
  const auto path = file(data);
  const std::string prehashed = sign(*keys_, path, "version:0.8.0");
  const std::string legacy = sign(*keys_, path, "version:0.8.0", true);

  EXPECT_EQ(minisign::verify_data(key(*keys_), signature(prehashed), flipped).error(),
            kFileMismatch);
  EXPECT_EQ(minisign::verify_data(key(*keys_), signature(legacy), flipped).error(), kFileMismatch);
  EXPECT_EQ(minisign::verify_file(key(*keys_), signature(legacy), file(flipped)).error(),
            kFileMismatch);

  const auto by_other = signature(sign(*other_, file(data), "version:0.8.0"));
  EXPECT_EQ(minisign::verify_trusted_comment(key(*keys_), by_other).error(),
            "signature faite avec une autre clé (" + minisign::key_id_text(by_other.key_id) +
                " au lieu de " + minisign::key_id_text(key(*keys_).key_id) + ")");

  std::string edited = prehashed;
  edited.replace(edited.find("version:0.8.0"), 13, "version:0.9.0");
  EXPECT_EQ(minisign::verify_trusted_comment(key(*keys_), signature(edited)).error(),
            kCommentAltered);

  // Another key that claims this key's id.
  auto impostor = key(*other_);
  impostor.key_id = key(*keys_).key_id;
  EXPECT_EQ(minisign::verify_trusted_comment(impostor, signature(prehashed)).error(),
            kCommentAltered);
  EXPECT_EQ(minisign::verify_data(impostor, signature(prehashed), data).error(), kFileMismatch);
}

TEST(UpdaterMinisignParsing, RefusesMalformedKeys) {
  const std::string line = base64::encode("Ed" + std::string(8, 'i') + std::string(32, 'k'));
  ASSERT_TRUE(minisign::parse_public_key("untrusted comment: x\n" + line + "\n"));
  const struct {
    std::string text, error;
  } cases[] = {
      {"", "une ligne de commentaire puis une ligne de clé sont attendues"},
      {line, "une ligne de commentaire puis une ligne de clé sont attendues"},
      {"comment: x\n" + line, "une ligne de commentaire puis une ligne de clé sont attendues"},
      {"untrusted comment: x\n" + line + "\nmore",
       "une ligne de commentaire puis une ligne de clé sont attendues"},
      {"untrusted comment: x\n" + line + " ", "la ligne de clé n'est pas du Base64"},
      {"untrusted comment: x\n" + base64::encode("Ed" + std::string(39, 'k')),
       "longueur de clé incorrecte"},
      {"untrusted comment: x\n" + base64::encode("Ex" + std::string(40, 'k')),
       "algorithme de clé inconnu"},
  };
  for (const auto& [text, error] : cases) {
    const auto key = minisign::parse_public_key(text);
    ASSERT_FALSE(key) << text;
    EXPECT_EQ(key.error(), "clé publique illisible : " + error) << text;
  }
}

TEST(UpdaterMinisignParsing, RefusesMalformedSignatures) {
  const auto line = [](std::string algorithm, std::size_t size) {
    return base64::encode(algorithm + std::string(8, 'i') + std::string(size, 's'));
  };
  const std::string global = base64::encode(std::string(64, 'g'));
  const auto sig = [&](std::string second, std::string third, std::string fourth) {
    return "untrusted comment: u\n" + second + "\n" + third + "\n" + fourth + "\n";
  };
  const auto good = minisign::parse_signature(sig(line("ED", 64), "trusted comment: t c", global));
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(good->trusted_comment, "t c");
  const std::string lines = "quatre lignes au format minisign sont attendues";
  const struct {
    std::string text, error;
  } cases[] = {
      {"", lines},
      {sig(line("ED", 64), "trusted comment: t", global) + "extra\n", lines},
      {"untrusted comment: u\n" + line("ED", 64) + "\ntrusted comment: t\n", lines},
      {sig(line("ED", 64), "trusted comment:t", global), lines},
      {sig(line("ED", 64), "comment: t", global), lines},
      {"comment: u\n" + line("ED", 64) + "\ntrusted comment: t\n" + global, lines},
      {sig("not base64!", "trusted comment: t", global),
       "la ligne de signature n'est pas du Base64"},
      {sig(line("ED", 63), "trusted comment: t", global), "longueur de signature incorrecte"},
      {sig(line("EE", 64), "trusted comment: t", global), "algorithme de signature inconnu"},
      {sig(line("ED", 64), "trusted comment: t", "***"),
       "la signature globale n'est pas du Base64"},
      {sig(line("ED", 64), "trusted comment: t", base64::encode(std::string(63, 'g'))),
       "longueur de la signature globale incorrecte"},
  };
  for (const auto& [text, error] : cases) {
    const auto parsed = minisign::parse_signature(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), "signature illisible : " + error) << text;
  }
}

TEST(UpdaterMinisignParsing, PrintsKeyIdsAsMinisignDoes) {
  const minisign::KeyId id = {0x60, 0x1b, 0x2b, 0xe4, 0x85, 0x6d, 0xcd, 0xd6};
  EXPECT_EQ(minisign::key_id_text(id), "D6CD6D85E42B1B60");
}

}  // namespace
