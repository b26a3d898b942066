#pragma once

// Pieces of the manual update that stand on their own: the download's progress text and the
// shaping of the updater component's error text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace shell {

// Counts the bytes of one download and says when the menu text changes: once per band of 5 %,
// and only when the server announced a length other than 0.
class DownloadProgress {
 public:
  // The text "Téléchargement de la mise à jour… {percent} %" when it changes with this chunk.
  std::optional<std::string> add(std::size_t length, std::optional<std::uint64_t> total);

 private:
  std::uint64_t received_ = 0;
  std::optional<std::uint64_t> last_band_;
};

// The text without the "." characters at its end, however many.
std::string without_final_dots(std::string text);

}  // namespace shell
