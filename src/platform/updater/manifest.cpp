#include "platform/updater/manifest.h"

#include <sys/utsname.h>

#include "platform/base64.h"
#include "platform/json.h"
#include "platform/updater/semver.h"

namespace updater {
namespace {

std::unexpected<std::string> invalid(const std::string& why) {
  return std::unexpected("manifeste invalide : " + why);
}

std::expected<std::string, std::string> required_text(const json& object, const std::string& key,
                                                      const std::string& where) {
  const auto member = object.find(key);
  if (member == object.end()) return invalid("« " + key + " » manque" + where);
  if (!member->is_string() || member->get_ref<const std::string&>().empty()) {
    return invalid("« " + key + " » doit être un texte non vide" + where);
  }
  return member->get<std::string>();
}

std::expected<std::string, std::string> optional_text(const json& object, const std::string& key) {
  const auto member = object.find(key);
  if (member == object.end() || member->is_null()) return std::string();
  if (!member->is_string()) return invalid("« " + key + " » doit être un texte");
  return member->get<std::string>();
}

}  // namespace

std::expected<Release, std::string> read_manifest(std::string_view text,
                                                  std::string_view platform) {
  const auto document = jsonio::parse(text);
  if (!document) return std::unexpected("manifeste illisible : " + document.error());
  if (!document->is_object()) return invalid("un objet JSON est attendu");
  Release release;
  auto version = required_text(*document, "version", "");
  if (!version) return std::unexpected(version.error());
  const auto semver = semver::parse(*version);
  if (!semver) return invalid(semver.error());
  release.version = std::move(*version);
  release.semver = *semver;
  auto notes = optional_text(*document, "notes");
  if (!notes) return std::unexpected(notes.error());
  release.notes = std::move(*notes);
  auto pub_date = optional_text(*document, "pub_date");
  if (!pub_date) return std::unexpected(pub_date.error());
  release.pub_date = std::move(*pub_date);

  const auto platforms = document->find("platforms");
  if (platforms == document->end() || !platforms->is_object()) {
    return invalid("« platforms » doit être un objet");
  }
  const auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end()) {
    return invalid("aucun paquet pour la plateforme « " + std::string(platform) + " »");
  }
  const std::string where = " pour la plateforme « " + std::string(platform) + " »";
  if (!entry->is_object()) return invalid("l'entrée doit être un objet" + where);
  auto url = required_text(*entry, "url", where);
  if (!url) return std::unexpected(url.error());
  if (!url->starts_with("https://")) return invalid("« url » doit être une adresse https" + where);
  release.url = std::move(*url);
  const auto signature_base64 = required_text(*entry, "signature", where);
  if (!signature_base64) return std::unexpected(signature_base64.error());
  const auto signature_text = base64::decode(*signature_base64);
  if (!signature_text) return invalid("« signature » n'est pas du Base64" + where);
  auto signature = minisign::parse_signature(*signature_text);
  if (!signature) return invalid(signature.error());
  release.signature = std::move(*signature);
  return release;
}

std::string platform_key() {
#if defined(__APPLE__)
  const std::string os = "darwin";
#else
  const std::string os = "linux";
#endif
  utsname names{};
  if (::uname(&names) != 0) return os + "-unknown";
  const std::string machine = names.machine;
  if (machine == "arm64") return os + "-aarch64";
  if (machine == "i386" || machine == "i586" || machine == "i686") return os + "-i686";
  if (machine.starts_with("armv7")) return os + "-armv7";
  return os + "-" + machine;
}

}  // namespace updater
