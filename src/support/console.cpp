#include "support/console.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <istream>

#include "support/process.hpp"
#include "support/text.hpp"

namespace support::console {
namespace {

std::istream* g_input = nullptr;

// Removes colour and cursor sequences (ESC [ digits/;/? letter).
std::string strip_ansi(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      size_t j = i + 2;
      while (j < text.size() && (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == ';' || text[j] == '?')) ++j;
      if (j < text.size() && std::isalpha(static_cast<unsigned char>(text[j]))) {
        i = j;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

void write_stream(std::FILE* stream, std::string_view text, bool newline) {
  // Text styled by a caller loses its colours where colour is off, so pipes and files get
  // plain text.
  std::string plain;
  if (text.find('\x1b') != std::string_view::npos && !colour_enabled(stream)) {
    plain = strip_ansi(text);
    text = plain;
  }
  std::fwrite(text.data(), 1, text.size(), stream);
  if (newline) std::fputc('\n', stream);
  std::fflush(stream);
}

// Whether standard input is a terminal with this process's group in front on it.
bool answered_in_front() {
  if (::isatty(STDIN_FILENO) != 1) return false;
  const pid_t front = ::tcgetpgrp(STDIN_FILENO);
  return front > 0 && front == ::getpgrp();
}

// Reads fd 0 one byte at a time so nothing past the line is taken from a child's standard input;
// `question` is shown again after each continue.
std::optional<std::string> read_fd_line(std::string_view question) {
  support::InterruptCheckpoint checkpoint;
  support::ContinueNotice continues;
  // The stop signals stay blocked except while waiting in ppoll, so that none (Ctrl-C among them)
  // can slip in between the check of the flag and a read that would then wait for a whole line.
  support::StopSignalsBlocked blocked;
  std::string line;
  bool any = false;
  // Continued in the terminal's background (`bg`): the read goes ahead without waiting for a byte,
  // so that it stops this process (SIGTTIN) as any read of the terminal from there does, and the
  // shell's `fg` then continues it in front (a shell sends no SIGCONT to a job that runs).
  bool read_in_background = false;
  while (true) {
    support::check_interrupt();
    // The terminal dropped what was typed of the line at the Ctrl-Z (it flushes its input at a
    // signal key), so the question alone is asked again: where the answer is typed at a terminal
    // this run is in front on (`fg`), not onto the shell's prompt after `bg`, nor where the
    // answers come from a pipe or a file.
    if (continues.continued()) {
      if (answered_in_front()) {
        if (!question.empty()) write_stream(stdout, question, false);
      } else {
        read_in_background = ::isatty(STDIN_FILENO) == 1;
      }
    }
    if (!read_in_background) {
      struct pollfd p = {STDIN_FILENO, POLLIN, 0};
      if (::ppoll(&p, 1, nullptr, blocked.waiting_mask()) < 0) {
        if (errno == EINTR) continue;
        break;
      }
    }
    // Once ppoll has found a byte, the read takes it at once, so the stop signals may come in
    // meanwhile; they must: read from the terminal's background, it stops this process
    // (SIGTTIN) and again each time it is continued there, and a stop sent to end it (`kill %1`
    // sends SIGTERM and SIGCONT) would otherwise wait for ever.
    char c = 0;
    sigset_t held;
    ::pthread_sigmask(SIG_SETMASK, blocked.waiting_mask(), &held);
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    const int read_errno = errno;
    ::pthread_sigmask(SIG_SETMASK, &held, nullptr);
    errno = read_errno;
    if (n < 0) {
      if (errno == EINTR) continue;
      // Refused from the background at once (SIGTTIN ignored, or nobody to continue this process
      // once stopped): the wait for a byte goes on as before.
      if (errno == EIO && read_in_background) {
        read_in_background = false;
        continue;
      }
      break;
    }
    read_in_background = false;
    if (n == 0) break;
    any = true;
    if (c == '\n') return line;
    line += c;
  }
  support::check_interrupt();
  if (!any) return std::nullopt;
  return line;  // a last line without its line end
}

std::string ask(std::string_view shown) {
  // Questions name files and repeat typed or found values; their controls are shown, not obeyed.
  const std::string question = visible_controls(shown, true);
  write_stream(stdout, question, false);
  auto line = read_line(question);
  if (!line) throw Aborted();
  return *line;
}

const char* colour_code(Color c) {
  switch (c) {
    case Color::Red: return "31";
    case Color::Green: return "32";
    case Color::Yellow: return "33";
    case Color::Blue: return "34";
    case Color::Magenta: return "35";
    case Color::Cyan: return "36";
    case Color::White: return "37";
    case Color::None: break;
  }
  return nullptr;
}

}  // namespace

void echo(std::string_view text, bool newline) { write_stream(stdout, text, newline); }
void echo_err(std::string_view text, bool newline) { write_stream(stderr, text, newline); }

bool colour_allowed_by_environment() noexcept {
  if (std::getenv("NO_COLOR") != nullptr) return false;
  const char* term = std::getenv("TERM");
  return term == nullptr || std::string_view(term) != "dumb";
}

bool colour_enabled(std::FILE* stream) {
  return colour_allowed_by_environment() && ::isatty(::fileno(stream)) == 1;
}

std::string ansi(std::string_view text, Color fg, bool bold) {
  std::string out;
  if (const char* code = colour_code(fg)) out += std::string("\x1b[") + code + "m";
  if (bold) out += "\x1b[1m";
  if (out.empty()) return std::string(text);
  out += text;
  out += "\x1b[0m";
  return out;
}

void secho(std::string_view text, Color fg, bool to_err, bool bold) {
  std::FILE* stream = to_err ? stderr : stdout;
  if (colour_enabled(stream))
    write_stream(stream, ansi(text, fg, bold), true);
  else
    write_stream(stream, text, true);
}

std::optional<std::string> read_line(std::string_view question) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::optional<std::string> line;
  if (g_input != nullptr) {
    std::string s;
    if (std::getline(*g_input, s)) line = std::move(s);
  } else {
    line = read_fd_line(question);
  }
  if (line && !line->empty() && line->back() == '\r') line->pop_back();
  return line;
}

std::string prompt(std::string_view text, const std::optional<std::string>& default_value) {
  std::string shown(text);
  if (default_value) shown += " [" + *default_value + "]";
  shown += ": ";
  while (true) {
    std::string value = ask(shown);
    if (!value.empty()) return value;
    if (default_value) return *default_value;
  }
}

bool confirm(std::string_view text, bool default_value) {
  std::string shown(text);
  shown += default_value ? " [Y/n]: " : " [y/N]: ";
  while (true) {
    std::string value = lower(strip(ask(shown)));
    if (value == "y" || value == "yes") return true;
    if (value == "n" || value == "no") return false;
    if (value.empty()) return default_value;
    echo("Error: invalid input");
  }
}

void set_input_for_testing(std::istream* in) { g_input = in; }

}  // namespace support::console
