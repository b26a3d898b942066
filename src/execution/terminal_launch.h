#pragma once

// Starts one terminal command in its own process group and gathers what it prints: two detached
// reader threads copy its standard output and standard error into one shared `Tampon`.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "execution/job.h"
#include "execution/tampon.h"
#include "platform/process.h"
#include "policy/terminal_rules.h"

namespace terminal {

// How long the readers keep reading once their command is over, and how long a foreground
// command waits for them.
inline constexpr std::chrono::seconds kDrainLimit{2};

// The owner's word to a command's two readers that the command is over (ended, killed or its
// record dropped): from then on they read what still comes for at most kDrainLimit, then close
// their pipes and end, even when a process that left the command's group holds the pipes open.
// Sent by `send` or, at the latest, when the handle goes away.
class ReaderStop {
 public:
  // What the readers see of it.
  class Signal {
   public:
    explicit Signal(process::Fd wake) : wake(std::move(wake)) {}
    // When the readers must have ended; none before the word is sent.
    std::optional<std::chrono::steady_clock::time_point> deadline() const;

    const process::Fd wake;  // read end; at its end once the word is sent

   private:
    friend class ReaderStop;
    std::atomic<std::chrono::steady_clock::rep> sent_at_{kNotSent};
    static constexpr auto kNotSent = std::chrono::steady_clock::rep{-1};
  };

  static std::expected<ReaderStop, std::string> create();
  ReaderStop(ReaderStop&&) noexcept = default;
  ReaderStop& operator=(ReaderStop&&) = delete;
  ~ReaderStop() { send(); }

  void send();
  std::shared_ptr<const Signal> signal() const { return signal_; }

 private:
  ReaderStop(std::shared_ptr<Signal> signal, process::Fd wake)
      : signal_(std::move(signal)), wake_(std::move(wake)) {}

  std::shared_ptr<Signal> signal_;
  process::Fd wake_;  // write end, closed to wake the readers
};

// A started command: the child (no standard input), its assigned process group and the buffer
// its readers fill.
struct Lance {
  process::Child child;
  std::shared_ptr<job::Job> job;
  std::shared_ptr<Tampon> tampon;
  ReaderStop readers;
};

// Starts `commande` with `shell` in `dossier`, keeping at most `limite` bytes of output. On any
// failure nothing keeps running.
std::expected<Lance, std::string> lancer(Shell shell, std::string_view commande,
                                         const std::filesystem::path& dossier, std::size_t limite);

// The first PATH entry joined with `nom` that is an existing regular file; none when PATH is
// unset or nothing matches. Whether the file is executable is not tested.
std::optional<std::filesystem::path> dans_le_path(std::string_view nom);

// Starts a detached thread that appends everything read from `flux` to `tampon` until the end
// of the stream, or until `stop`'s deadline once it is sent, then closes `flux` and counts itself
// among the finished readers.
void lire_dans(std::shared_ptr<Tampon> tampon, process::Fd flux, std::size_t limite,
               std::shared_ptr<const ReaderStop::Signal> stop);

}  // namespace terminal
