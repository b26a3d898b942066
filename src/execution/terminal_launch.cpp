/*
 * Builds the shell invocation for a command and spawns it in a new process group, with no standard
 * input and with piped output. The child is then attached to a fresh job. Two detached reader
 * threads copy stdout and stderr into one shared buffer. They stop at end of stream or, once the
 * owner's ReaderStop is sent, at its drain deadline. The stop travels two ways: closing a pipe's
 * write end wakes waiting readers, and an atomic instant sets their deadline.
 */
#include "execution/terminal_launch.h"

#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <thread>

namespace terminal {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPowerShellPreamble =
    "$ProgressPreference='SilentlyContinue';[Console]::OutputEncoding=[Text.Encoding]::UTF8;"
    "$OutputEncoding=[Text.Encoding]::UTF8";
constexpr std::string_view kPowerShellExit = "if ($LASTEXITCODE) { exit $LASTEXITCODE }";

bool regular_file(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The order is: $SHELL when it names a regular file, then zsh, then bash found in PATH, and
// finally /bin/sh.
fs::path posix_shell() {
  if (const char* shell = std::getenv("SHELL"); shell != nullptr && regular_file(shell)) {
    return shell;
  }
  if (auto zsh = dans_le_path("zsh")) return *zsh;
  if (auto bash = dans_le_path("bash")) return *bash;
  return "/bin/sh";
}

std::expected<process::Command, std::string> command_for(Shell shell, std::string_view commande) {
  process::Command command;
  switch (shell) {
    case Shell::Bash:
      command.program = posix_shell();
      command.args = {"-c", std::string(commande)};
      return command;
    case Shell::PowerShell: {
      auto pwsh = dans_le_path("pwsh");
      if (!pwsh) {
        return std::unexpected("PowerShell n’est pas installé sur ce PC : utilisez zsh/bash");
      }
      command.program = *pwsh;
      // The final line turns a nonzero $LASTEXITCODE left by a native program into the shell's own
      // exit code.
      command.args = {"-NoLogo", "-NoProfile", "-NonInteractive", "-Command",
                      std::string(kPowerShellPreamble) + "\n" + std::string(commande) + "\n" +
                          std::string(kPowerShellExit)};
      return command;
    }
    case Shell::Cmd:
      break;
  }
  return std::unexpected("cmd.exe n’est pas disponible sur Linux");
}

}  // namespace

std::optional<fs::path> dans_le_path(std::string_view nom) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view entries = path;
  for (;;) {
    const auto colon = entries.find(':');
    // Example: with PATH "/usr/local/bin:/usr/bin" and nom "pwsh", /usr/local/bin/pwsh is tried
    // first, then /usr/bin/pwsh.
    const fs::path candidate = fs::path(entries.substr(0, colon)) / nom;
    if (regular_file(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    entries.remove_prefix(colon + 1);
  }
}

std::optional<std::chrono::steady_clock::time_point> ReaderStop::Signal::deadline() const {
  const auto sent = sent_at_.load();
  if (sent == kNotSent) return std::nullopt;
  // sent_at_ holds steady_clock ticks since that clock's epoch, so the sending instant is rebuilt
  // from them before kDrainLimit is added.
  return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(sent)) +
         kDrainLimit;
}

std::expected<ReaderStop, std::string> ReaderStop::create() {
  auto ends = process::make_pipe();
  if (!ends) return std::unexpected(ends.error());
  // The first end becomes the readers' wake descriptor in the Signal; the second stays with this
  // handle as the one to close.
  return ReaderStop(std::make_shared<Signal>(std::move(ends->first)), std::move(ends->second));
}

void ReaderStop::send() {
  // An invalid write end means the word was already sent, so later sends, including the
  // destructor's, do nothing.
  if (!wake_.valid()) return;
  // The instant is stored before the wake-up, so a woken reader always finds its deadline.
  signal_->sent_at_.store(std::chrono::steady_clock::now().time_since_epoch().count());
  // Closing the write end puts the read end at end of file, which wakes readers blocked on it in
  // wait_readable.
  wake_.reset();
}

void lire_dans(std::shared_ptr<Tampon> tampon, process::Fd flux, std::size_t limite,
               std::shared_ptr<const ReaderStop::Signal> stop) {
  std::thread([tampon = std::move(tampon), flux = std::move(flux), limite,
               stop = std::move(stop)]() mutable {
    // Reads that never block let the reader also wait for the stop, not only for the pipe.
    (void)process::set_nonblocking(flux);
    std::array<char, kReadSize> buffer;
    for (;;) {
      // The deadline is read on every pass, so a stop sent between passes takes effect on the next
      // one.
      const auto deadline = stop->deadline();
      const auto now = std::chrono::steady_clock::now();
      if (deadline && now >= *deadline) break;
      const auto n = process::read_available(flux, buffer);
      // A read error or zero bytes (end of stream) ends the reader; an empty optional means
      // nothing is available yet.
      if (!n || (*n && **n == 0)) break;
      if (*n) {
        std::lock_guard lock(tampon->mutex);
        // Both readers append under the same mutex, so stdout and stderr chunks interleave in
        // arrival order within `limite` bytes.
        tampon->ajouter(std::string_view(buffer.data(), **n), limite);
        continue;
      }
      // After the stop, the reader waits on the stream alone, and only until the deadline. Before
      // it, the reader waits without a limit on the stream or the wake pipe.
      if (deadline) {
        process::wait_readable({&flux},
                               std::chrono::ceil<std::chrono::milliseconds>(*deadline - now));
      } else {
        process::wait_readable({&flux, &stop->wake}, std::nullopt);
      }
    }
    // The stream is closed before the reader counts itself as finished, so the count implies this
    // end is released.
    flux.reset();
    std::lock_guard lock(tampon->mutex);
    ++tampon->lecteurs_finis;
  }).detach();
}

std::expected<Lance, std::string> lancer(Shell shell, std::string_view commande,
                                         const fs::path& dossier, std::size_t limite) {
  auto command = command_for(shell, commande);
  if (!command) return std::unexpected(command.error());
  command->cwd = dossier;
  // These variables stop git from prompting for credentials and ask tools for plain, uncoloured
  // output.
  command->env = {{"GIT_TERMINAL_PROMPT", "0"},
                  {"GCM_INTERACTIVE", "never"},
                  {"NO_COLOR", "1"},
                  {"FORCE_COLOR", "0"},
                  {"ZELTO_DESKTOP", "1"}};
  command->in = process::Stdio::null;
  command->out = process::Stdio::pipe;
  command->err = process::Stdio::pipe;
  // A group of its own lets the job kill the command together with everything it started.
  command->new_group = true;

  // The job and the stop pipe are made before spawning, so a failure there leaves no child behind.
  auto job = job::Job::create();
  if (!job) return std::unexpected(job.error());
  auto readers = ReaderStop::create();
  if (!readers) return std::unexpected(readers.error());
  auto child = process::spawn(*command);
  if (!child) {
    return std::unexpected("Lancement impossible (" + std::string(display_name(shell)) +
                           ") : " + child.error());
  }
  if (auto assigned = (*job)->assign(*child); !assigned) {
    return std::unexpected(assigned.error());
  }
  auto tampon = std::make_shared<Tampon>();
  // Each reader holds its own share of the Signal, so the Signal stays valid after the ReaderStop
  // handle is gone.
  lire_dans(tampon, std::move(child->out), limite, readers->signal());
  lire_dans(tampon, std::move(child->err), limite, readers->signal());
  return Lance{.child = std::move(*child),
               .job = std::move(*job),
               .tampon = std::move(tampon),
               .readers = std::move(*readers)};
}

}  // namespace terminal
