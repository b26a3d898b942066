#include "execution/tampon.h"

#include <algorithm>

#include "platform/text.h"

namespace terminal {

std::size_t Ring::append(std::string_view bytes, std::size_t limit) {
  if (bytes.size() >= limit) {
    const std::size_t dropped = size_ + bytes.size() - limit;
    storage_.assign(bytes.substr(bytes.size() - limit));
    head_ = 0;
    size_ = limit;
    return dropped;
  }
  // Until the limit is first reached the bytes simply grow at the end of the storage.
  if (head_ == 0 && size_ == storage_.size() && size_ + bytes.size() <= limit) {
    storage_.append(bytes);
    size_ += bytes.size();
    return 0;
  }
  std::size_t dropped = 0;
  if (storage_.size() != limit) {
    dropped = size_ > limit ? size_ - limit : 0;
    straighten(limit);
  }
  const std::size_t tail = (head_ + size_) % limit;
  const std::size_t first = std::min(bytes.size(), limit - tail);
  bytes.copy(storage_.data() + tail, first);
  bytes.substr(first).copy(storage_.data(), bytes.size() - first);
  size_ += bytes.size();
  if (size_ <= limit) return dropped;
  const std::size_t overflow = size_ - limit;
  head_ = (head_ + overflow) % limit;
  size_ = limit;
  return dropped + overflow;
}

std::string Ring::substr(std::size_t pos) const {
  std::string out;
  if (pos >= size_) return out;
  out.reserve(size_ - pos);
  const std::size_t begin = (head_ + pos) % storage_.size();
  const std::size_t end = begin + (size_ - pos);
  if (end <= storage_.size()) return out.append(storage_, begin, size_ - pos);
  out.append(storage_, begin, std::string::npos);
  return out.append(storage_, 0, end - storage_.size());
}

void Ring::straighten(std::size_t capacity) {
  std::string kept = substr(size_ > capacity ? size_ - capacity : 0);
  size_ = kept.size();
  head_ = 0;
  kept.resize(capacity);
  storage_ = std::move(kept);
}

void Tampon::ajouter(std::string_view bytes, std::size_t limite) {
  perdus += octets.append(bytes, limite);
}

Extrait Tampon::depuis(std::uint64_t offset) const {
  const std::uint64_t length = octets.size();
  const std::uint64_t r = offset > perdus ? offset - perdus : 0;
  const std::uint64_t start = length - r <= kExtractBound ? r : length - kExtractBound;
  return Extrait{
      .texte = nettoyer(text::lossy(octets.substr(start))),
      .fin = perdus + length,
      .tronque = offset < perdus || length - r > kExtractBound,
  };
}

std::string nettoyer(std::string_view text) {
  constexpr char kEsc = '\x1b', kBel = '\x07';
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if (c == '\r') {
      out += '\n';
      i += (i + 1 < n && text[i + 1] == '\n') ? 2 : 1;
      continue;
    }
    if (c != kEsc) {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 >= n) break;  // a lone ESC at the end
    const char kind = text[i + 1];
    i += 2;
    if (kind == '[') {
      // Up to and including the final byte 0x40..0x7E; an unfinished sequence runs to the end.
      while (i < n && !(text[i] >= 0x40 && text[i] <= 0x7e))
        ++i;
      if (i < n) ++i;
    } else if (kind == ']') {
      // Up to a BEL or ESC "\"; a character after an inner ESC is examined again.
      while (i < n) {
        if (text[i] == kBel) {
          ++i;
          break;
        }
        if (text[i] == kEsc && i + 1 < n && text[i + 1] == '\\') {
          i += 2;
          break;
        }
        ++i;
      }
    } else {
      // Two-character escape: ESC and the whole character after it. Multi-byte characters are
      // removed whole so the output stays valid UTF-8.
      const auto lead = static_cast<unsigned char>(kind);
      std::size_t extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
      while (extra-- > 0 && i < n)
        ++i;
    }
  }
  return out;
}

}  // namespace terminal
