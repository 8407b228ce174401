// Temporary output files and the signals that end the process.
//
// An output is written under a temporary name beside its target (the names
// are made here) and its path is kept in a fixed slot while the file exists,
// so that a fatal signal can remove it before the process dies of it. A
// regular input is mapped; a bus error inside its mapping (the file shrank
// under the reader) ends the command with an input error instead. Signals are
// blocked while a slot changes hands, and every signal that can be blocked
// across the moves of a commit (SignalGuard).
#include "cli.h"
#include "platform.h"

#include <csignal>
#include <cstring>
#include <string>

#if defined(_WIN32)
#  include <io.h>
#else
#  include <unistd.h>
#endif

namespace vemo_cli {

namespace {

constexpr size_t kMaxTempFiles = 4;  // rsa and sm2 keygen hold two at once

TempSlot g_temp[kMaxTempFiles];

void RemoveTempFiles() {
  for (TempSlot& slot : g_temp) {
    if (slot.live) {
#if defined(_WIN32)
      _unlink(slot.path);
#else
      unlink(slot.path);
#endif
    }
  }
}

extern "C" void RemoveTempFilesAndDie(int sig) {
  RemoveTempFiles();
  // The default action is back in place (SA_RESETHAND / signal() on
  // Windows); the signal raised again ends the process with its status.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

const int kFatalSignals[] = {
    SIGINT, SIGTERM,
#if !defined(_WIN32)
    SIGHUP, SIGPIPE, SIGBUS, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2,
#endif
};

#if !defined(_WIN32)
extern "C" void OnBusError(int sig, siginfo_t* info, void*) {
  const char* at = static_cast<const char*>(info->si_addr);
  for (const MappedInput& m : g_mapped) {
    if (m.live && at >= m.start && at < m.start + m.size) {
      RemoveTempFiles();
      ssize_t ignored = write(2, m.message, m.message_size);
      (void)ignored;
      _exit(kExitInput);
    }
  }
  RemoveTempFilesAndDie(sig);
}
#endif

}  // namespace

MappedInput g_mapped[kMaxMappedInputs];

SignalGuard::SignalGuard(bool all) {
#if !defined(_WIN32)
  sigset_t set;
  sigemptyset(&set);
  if (all) {
    sigfillset(&set);
  } else {
    for (int sig : kFatalSignals) sigaddset(&set, sig);
  }
  sigprocmask(SIG_BLOCK, &set, &old_);
#else
  (void)all;
#endif
}

SignalGuard::~SignalGuard() {
#if !defined(_WIN32)
  sigprocmask(SIG_SETMASK, &old_, nullptr);
#endif
}

TempSlot* FreeSlot() {
  for (TempSlot& slot : g_temp) {
    if (!slot.live) return &slot;
  }
  return nullptr;
}

// The folder and the name of a path ("." for a bare name).
void SplitPath(const std::string& path, std::string& dir, std::string& base) {
#if defined(_WIN32)
  const size_t slash = path.find_last_of("/\\");
#else
  const size_t slash = path.find_last_of('/');
#endif
  if (slash == std::string::npos) {
    dir = ".";
    base = path;
  } else {
    dir = slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
    base = path.substr(slash + 1);
  }
}

// "DIR/.NAME.TAG-XXXXXX" beside a target, with NAME cut so that the whole
// name fits the folder's limit on a name's length.
std::string SideTemplate(const std::string& target, const char* tag, long name_max) {
  std::string dir, base;
  SplitPath(target, dir, base);
  if (name_max <= 0) name_max = 255;
  const std::string suffix = std::string(".") + tag + "-XXXXXX";
  const size_t room = static_cast<size_t>(name_max) > suffix.size() + 1 ? name_max - suffix.size() - 1 : 0;
  return (dir == "/" ? std::string() : dir) + "/." + base.substr(0, room) + suffix;
}

void InstallSignalHandlers() {
#if defined(_WIN32)
  for (int sig : kFatalSignals) std::signal(sig, RemoveTempFilesAndDie);
#else
  for (int sig : kFatalSignals) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN && sig != SIGPIPE && sig != SIGBUS) {
      continue;  // ignored by whoever started us (nohup): stays ignored
    }
    struct sigaction act;
    std::memset(&act, 0, sizeof act);
    sigemptyset(&act.sa_mask);
    for (int other : kFatalSignals) sigaddset(&act.sa_mask, other);
    if (sig == SIGBUS) {
      act.sa_sigaction = OnBusError;
      act.sa_flags = SA_RESETHAND | SA_SIGINFO;
    } else {
      act.sa_handler = RemoveTempFilesAndDie;
      act.sa_flags = SA_RESETHAND;
    }
    sigaction(sig, &act, nullptr);
  }
  // A file-size limit makes the write fail (EFBIG), which is reported and
  // cleaned up like any other write error.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
}

}  // namespace vemo_cli
