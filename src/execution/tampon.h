#pragma once

// The output buffer of one terminal command: the newest bytes up to a limit, how many were
// dropped from the front, and cleaned text handed out by absolute offset so that a caller can
// fetch only what is new since its last look. Shared by the two reader threads and the owner,
// always behind its mutex.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace terminal {

// What `Tampon::depuis` returns.
struct Extrait {
  std::string texte;      // cleaned output after the requested offset
  std::uint64_t fin = 0;  // absolute offset just past the kept output, for the next call
  bool tronque = false;   // some output after the offset is missing from `texte`
};

inline constexpr std::size_t kReadSize = 8192;
inline constexpr std::size_t kExtractBound = 60000;

// The newest bytes up to a limit, in a ring once the limit is reached, so that dropping the
// oldest bytes moves nothing.
class Ring {
 public:
  // Appends `bytes`, keeping at most `limit` bytes; returns how many were dropped from the front.
  std::size_t append(std::string_view bytes, std::size_t limit);

  std::size_t size() const { return size_; }
  // The kept bytes from index `pos` to the end, in order.
  std::string substr(std::size_t pos = 0) const;

 private:
  // Puts the kept bytes at the front of a storage of exactly `capacity` bytes.
  void straighten(std::size_t capacity);

  std::string storage_;
  std::size_t head_ = 0;  // index in `storage_` of the oldest kept byte
  std::size_t size_ = 0;
};

class Tampon {
 public:
  std::mutex mutex;

  // Appends output read from a pipe, dropping the oldest bytes beyond `limite`. Lock held.
  void ajouter(std::string_view bytes, std::size_t limite);

  // The cleaned output after absolute `offset` (at most the newest 60000 raw bytes). Lock held;
  // `offset` is 0 or a `fin` returned earlier.
  Extrait depuis(std::uint64_t offset) const;

  Ring octets;
  std::uint64_t perdus = 0;
  std::uint64_t lecteurs_finis = 0;
};

// Line ends become LF, terminal control sequences (CSI, OSC, other ESC pairs) are removed.
std::string nettoyer(std::string_view text);

}  // namespace terminal
