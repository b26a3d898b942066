#include "execution/tampon.h"

#include "platform/text.h"

namespace terminal {

void Tampon::ajouter(std::string_view bytes, std::size_t limite) {
  octets.append(bytes);
  if (octets.size() > limite) {
    const std::size_t excess = octets.size() - limite;
    octets.erase(0, excess);
    perdus += excess;
  }
}

Extrait Tampon::depuis(std::uint64_t offset) const {
  const std::uint64_t length = octets.size();
  const std::uint64_t r = offset > perdus ? offset - perdus : 0;
  const std::uint64_t start = length - r <= kExtractBound ? r : length - kExtractBound;
  return Extrait{
      .texte = nettoyer(text::lossy(std::string_view(octets).substr(start))),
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
