#include "platform/updater/updater.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base64.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/updater/install.h"
#include "platform/updater/semver.h"

namespace updater {
namespace {

constexpr std::size_t kMaxManifestBytes = 1 << 20;
constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{2} << 30;

std::unexpected<std::string> bad_settings(const std::string& why) {
  return std::unexpected("réglages « updater » invalides : " + why);
}

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::expected<std::string, std::string> endpoint_of(const json& section) {
  const auto endpoints = section.find("endpoints");
  if (endpoints == section.end() || !endpoints->is_array() || endpoints->size() != 1 ||
      !endpoints->front().is_string()) {
    return bad_settings("« endpoints » doit contenir une seule adresse");
  }
  const auto& url = endpoints->front().get_ref<const std::string&>();
  if (!url.starts_with("https://"))
    return bad_settings("l'adresse du manifeste doit être en https");
  return url;
}

std::expected<minisign::PublicKey, std::string> key_of(const json& section) {
  const auto pubkey = section.find("pubkey");
  if (pubkey == section.end() || !pubkey->is_string() ||
      trimmed(pubkey->get_ref<const std::string&>()).empty()) {
    return bad_settings("clé publique absente");
  }
  const auto file_text = base64::decode(trimmed(pubkey->get_ref<const std::string&>()));
  if (!file_text) return std::unexpected("clé publique illisible : ce n'est pas du Base64");
  return minisign::parse_public_key(*file_text);
}

std::expected<std::filesystem::path, std::string> executable_of(const Options& options) {
  std::error_code error;
  auto path = options.executable.empty()
                  ? std::filesystem::read_symlink("/proc/self/exe", error)
                  : std::filesystem::weakly_canonical(options.executable, error);
  if (error) return std::unexpected("exécutable introuvable : " + files::os_error_text(error));
  if (!path.has_filename() || !path.has_parent_path()) {
    return std::unexpected("exécutable introuvable : " + path.string());
  }
  return path;
}

std::expected<void, std::string> verify(const minisign::PublicKey& key, const Update& update,
                                        bool require_signed_version,
                                        const std::filesystem::path& package) {
  if (auto done = minisign::verify_trusted_comment(key, update.signature); !done) return done;
  if (require_signed_version && !names_version(update.signature.trusted_comment, update.version)) {
    return std::unexpected(
        "signature refusée : le commentaire de confiance ne nomme pas la version " +
        update.version);
  }
  return minisign::verify_file(key, update.signature, package);
}

}  // namespace

std::expected<Updater, std::string> Updater::build(const json& section, Options options) {
  if (!section.is_object()) return bad_settings("un objet JSON est attendu");
  Updater updater;
  auto endpoint = endpoint_of(section);
  if (!endpoint) return std::unexpected(endpoint.error());
  updater.endpoint_ = std::move(*endpoint);
  const auto key = key_of(section);
  if (!key) return std::unexpected(key.error());
  updater.key_ = *key;
  if (const auto flag = section.find("requireSignedVersion"); flag != section.end()) {
    if (!flag->is_boolean()) return bad_settings("« requireSignedVersion » doit être un booléen");
    updater.require_signed_version_ = flag->get<bool>();
  }
  const auto installed = semver::parse(options.installed_version);
  if (!installed) return std::unexpected("version installée illisible : " + installed.error());
  updater.installed_ = *installed;
  auto executable = executable_of(options);
  if (!executable) return std::unexpected(executable.error());
  updater.executable_ = std::move(*executable);
  updater.platform_ = options.platform.empty() ? platform_key() : std::move(options.platform);
  updater.transport_ = std::move(options.transport);
  return updater;
}

std::expected<std::optional<Update>, std::string> Updater::check() const {
  const auto response = fetch::get(endpoint_, transport_, kMaxManifestBytes);
  if (!response) return std::unexpected(response.error());
  if (response->status == 204) return std::nullopt;
  auto release = read_manifest(response->body, platform_);
  if (!release) return std::unexpected(release.error());
  if (semver::compare(release->semver, installed_) != std::strong_ordering::greater) {
    return std::nullopt;
  }
  return Update{
      .version = std::move(release->version),
      .notes = std::move(release->notes),
      .pub_date = std::move(release->pub_date),
      .url = std::move(release->url),
      .signature = std::move(release->signature),
  };
}

std::expected<void, std::string> Updater::download_and_install(
    const Update& update, const OnChunk& on_chunk, const OnFinished& on_finished) const {
  // An Update is a plain value a caller could have made itself; never install a downgrade.
  const auto version = semver::parse(update.version);
  if (!version || semver::compare(*version, installed_) != std::strong_ordering::greater) {
    return std::unexpected("la version « " + update.version +
                           " » n'est pas plus récente que la version installée");
  }
  const auto app_dir = executable_.parent_path();
  const auto staging = install::Staging::create(app_dir);
  if (!staging) return std::unexpected(staging.error());
  const auto package = staging->path() / "package.tar.gz";
  process::Fd out(::open(package.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!out.valid()) {
    return std::unexpected("impossible de créer " + package.string() + " : " +
                           files::os_error_text(errno));
  }
  const auto received = fetch::download(
      update.url, transport_, kMaxPackageBytes,
      [&](std::string_view chunk,
          std::optional<std::uint64_t> total) -> std::expected<void, std::string> {
        if (auto written = process::write_all(out, chunk); !written) {
          return std::unexpected("écriture du paquet impossible : " + written.error());
        }
        if (on_chunk) on_chunk(chunk.size(), total);
        return {};
      });
  if (!received) return std::unexpected("téléchargement impossible : " + received.error());
  out.reset();
  if (on_finished) on_finished();
  if (auto done = verify(key_, update, require_signed_version_, package); !done) return done;
  return install::install_package(package, *staging, app_dir, executable_.filename().string());
}

std::expected<void, std::string> Updater::restart() const {
  return updater::restart(executable_);
}

bool names_version(std::string_view trusted_comment, std::string_view version) {
  const std::string wanted = "version:" + std::string(version);
  while (!trusted_comment.empty()) {
    const auto end = trusted_comment.find_first_of(" \t");
    if (trusted_comment.substr(0, end) == wanted) return true;
    if (end == std::string_view::npos) return false;
    trusted_comment.remove_prefix(end + 1);
  }
  return false;
}

std::expected<void, std::string> restart(const std::filesystem::path& executable) {
  // Descriptors of this process (sockets, pipes to children) must not leak into the new one.
  (void)::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  std::string path = executable.string();
  char* argv[] = {path.data(), nullptr};
  ::execv(path.c_str(), argv);
  return std::unexpected("redémarrage impossible : " + files::os_error_text(errno));
}

}  // namespace updater
