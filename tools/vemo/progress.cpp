// A progress line on standard error for work that takes a while: after a
// second (VEMO_PROGRESS_AFTER_MS milliseconds, if set) and only when standard
// error is a terminal, a line says what runs and for how long, renewed each
// second and cleared when the work ends. The library's calls are one-shot, so
// the line shows time, not a fraction done. On Windows (whose MinGW thread
// model may lack std::thread) there is no progress line.
#include "cli.h"

#if defined(_WIN32)

namespace vemo_cli {

struct Progress::State {};
Progress::Progress(const std::string&, unsigned long long) {}
Progress::~Progress() = default;

}  // namespace vemo_cli

#else

#  include <chrono>
#  include <condition_variable>
#  include <cstdlib>
#  include <mutex>
#  include <thread>

#  include <signal.h>
#  include <unistd.h>

namespace vemo_cli {

struct Progress::State {
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  bool shown = false;
  std::thread thread;
};

namespace {

std::chrono::milliseconds Delay() {
  const char* env = std::getenv("VEMO_PROGRESS_AFTER_MS");
  if (env && *env) {
    char* end = nullptr;
    long ms = std::strtol(env, &end, 10);
    if (end && *end == '\0' && ms >= 0) return std::chrono::milliseconds(ms);
  }
  return std::chrono::milliseconds(1000);
}

std::string Size(unsigned long long bytes) {
  if (bytes == 0) return "";
  if (bytes < (1ull << 20)) return " (" + std::to_string(bytes) + " bytes)";
  return " (" + std::to_string(bytes >> 20) + " MiB)";
}

}  // namespace

Progress::Progress(const std::string& what, unsigned long long bytes) {
  if (!isatty(2)) return;
  state_ = std::make_unique<State>();
  State* s = state_.get();
  const std::string label = "vemo " + what + Size(bytes);
  const auto delay = Delay();
  const auto start = std::chrono::steady_clock::now();
  if (delay.count() == 0) {
    // Asked for at once: the first line is out before the work starts.
    std::fprintf(stderr, "\r%s: working, 0s", label.c_str());
    std::fflush(stderr);
    s->shown = true;
  }
  s->thread = std::thread([s, label, delay, start] {
    // Fatal signals go to the main thread, whose handler knows the output
    // files in flight.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::unique_lock<std::mutex> lock(s->mutex);
    if (s->wake.wait_for(lock, delay.count() == 0 ? std::chrono::milliseconds(1000) : delay, [s] { return s->stop; })) {
      return;
    }
    for (;;) {
      const auto seconds =
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
      std::fprintf(stderr, "\r%s: working, %llds", label.c_str(), static_cast<long long>(seconds));
      std::fflush(stderr);
      s->shown = true;
      if (s->wake.wait_for(lock, std::chrono::seconds(1), [s] { return s->stop; })) return;
    }
  });
}

Progress::~Progress() {
  if (!state_) return;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stop = true;
  }
  state_->wake.notify_all();
  state_->thread.join();
  if (state_->shown) {
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
  }
}

}  // namespace vemo_cli

#endif  // _WIN32
