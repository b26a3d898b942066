#include "policy/sauvegardes.h"

#include <chrono>

#include "platform/files.h"
#include "platform/text.h"

std::expected<std::filesystem::path, std::string> sauvegardes(app::App& app) {
  auto local = app.local_data_dir();
  if (!local) return std::unexpected(local.error());
  std::filesystem::path root = *local / "sauvegardes";
  if (auto made = files::create_folders(root); !made) return std::unexpected(made.error());
  return root;
}

std::expected<std::string, std::string> MetaMission::encode() const {
  if (!text::valid_utf8(root.native())) {
    return std::unexpected("path contains invalid UTF-8 characters");
  }
  const json meta = {
      {"accountId", accountId}, {"at", at},
      {"mission", mission},     {"perimetre", policy::perimetre_to_json(perimetre)},
      {"root", root.native()},
  };
  return jsonio::compact(meta);
}

std::uint64_t MetaMission::now_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since).count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

namespace account_policy {

bool owns_journal(const json& meta, const std::string& account_id, bool compte_historique) {
  if (account_id.empty()) return false;
  if (!meta.is_object() || !meta.contains("accountId")) return compte_historique;
  const json& owner = meta["accountId"];
  return owner.is_string() && owner.get_ref<const std::string&>() == account_id;
}

}  // namespace account_policy
