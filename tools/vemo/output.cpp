// The outputs of the vemo tool.
//
// A file is written under a temporary name in the target's own folder,
// created readable by its owner only, and moved over the target only by
// Commit(), after the data is complete and on disk; the folder is synced
// after the move. The new file then takes the old file's mode, owner and group
// (where the process may set them), or the usual mode for a new file. Several
// files (a key pair) are moved all or nothing. A fatal signal removes the
// temporary files before the process dies of it (temp_files.cpp), and a
// file-size limit shows as a write error, not as a signal. Targets that are
// not regular files (/dev/null, a pipe) are written in place. A target with
// other hard links is refused: renaming over it would break the links.
// Symbolic links are followed, except where the protected-symlinks rule
// forbids it (see cli.h). The system calls behind all this are in
// platform_posix.cpp and platform_windows.cpp.
#include "cli.h"
#include "platform.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace vemo_cli {

namespace {

constexpr size_t kSecretBuffer = 65536;

}  // namespace

// ---- standard output -------------------------------------------------------------

int FinishStandardOutput(int code) {
  errno = 0;
  std::cout.flush();
  const bool stream_failed = !std::cout;
  int err = errno;
  const bool flush_failed = std::fflush(stdout) != 0;
  if (flush_failed) err = errno;
  if (!stream_failed && !flush_failed && !std::ferror(stdout)) return code;
  // A command that failed has said why; the lost output is part of that.
  if (code != kExitOk) return code;
  std::fprintf(stderr, "vemo: cannot write standard output%s%s\n", err ? ": " : "", err ? ErrnoText(err).c_str() : "");
  return kExitInput;
}

// ---- AtomicFile -----------------------------------------------------------------

AtomicFile::AtomicFile(const std::string& target, bool secret, bool replace)
    : shown_(target), secret_(secret), replace_(replace) {
  if (replace) {
    target_ = ResolveTarget(target, target);
  } else {
    // The name itself must be free: a link there, even a dangling one, is an
    // existing file. Only the folder's links are followed.
    std::string dir, base;
    SplitPath(target, dir, base);
    target_ = ResolveTarget(dir, target) + "/" + base;
  }
  TargetInfo info = Inspect(target_);
  if (!replace && (info.exists || IsLink(target_))) Fail("'" + shown_ + "' exists; give --force to replace it");
  if (info.exists && !info.regular) {
    in_place_ = true;
    write_path_ = target_;
    stream_ = std::fopen(target_.c_str(), "wb");
    if (!stream_) {
      int err = errno;
      Fail("cannot write '" + shown_ + "': " + ErrnoText(err));
    }
    return;
  }
  if (info.exists) {
    if (int err = CheckWritable(target_)) Fail("cannot write '" + shown_ + "': " + ErrnoText(err));
    if (info.links > 1) {
      Fail("'" + shown_ + "' has " + std::to_string(info.links - 1) +
           " other hard link(s); replacing it would break them (remove the other links or write elsewhere)");
    }
  }
  NoteOutput(info.id, shown_);
  old_ = std::make_unique<TargetInfo>(info);
  {
    SignalGuard guard;
    slot_ = FreeSlot();
    if (!slot_) Fail("too many output files at once");
    stream_ = CreatePrivateTemp(target_, slot_);
    if (!stream_) {
      int err = errno;
      slot_ = nullptr;
      // A writable file in a folder that takes no new file: say which.
      const bool folder = info.exists && (err == EACCES || err == EPERM);
      Fail("cannot write '" + shown_ + "': " + ErrnoText(err) +
           (folder ? " (its folder takes no new file, and the file is replaced only through one)" : ""));
    }
    write_path_ = slot_->path;
  }
  if (secret_) {
    buffer_ = std::make_unique<char[]>(kSecretBuffer);
    std::setvbuf(stream_, buffer_.get(), _IOFBF, kSecretBuffer);
  }
}

AtomicFile::~AtomicFile() {
  if (stream_) std::fclose(stream_);
  if (buffer_) WipeBytes(buffer_.get(), kSecretBuffer);
  if (!in_place_ && slot_ && slot_->live) {
    SignalGuard guard;
    std::remove(slot_->path);
    slot_->live = 0;
  }
}

namespace {

// The first error of a stream's flush and close.
int FlushAndClose(FILE* f) {
  int err = 0;
  if (std::fflush(f) != 0) {
    err = errno ? errno : EIO;
  } else if (std::ferror(f)) {
    err = EIO;
  }
  if (std::fclose(f) != 0 && err == 0) err = errno;
  return err;
}

}  // namespace

void AtomicFile::CloseStream() {
  if (!stream_) return;
  errno = 0;
  const int err = FlushAndClose(stream_);
  stream_ = nullptr;
  if (err) Fail("cannot write '" + shown_ + "': " + ErrnoText(err));
}

// Completes the temporary file: flushed, synced, given its mode, closed.
void AtomicFile::Finish() {
  if (in_place_) {
    CloseStream();
    return;
  }
  if (!stream_) {
    // Written by path (a library call): reopen to set the mode and sync.
    stream_ = std::fopen(write_path_.c_str(), "ab");
    if (!stream_) {
      int err = errno;
      Fail("cannot write '" + shown_ + "': " + ErrnoText(err));
    }
  }
  errno = 0;
  int err = 0;
  if (std::fflush(stream_) != 0) {
    err = errno ? errno : EIO;
  } else if (std::ferror(stream_)) {
    err = EIO;
  } else if (!SyncStream(stream_) || !TakeOver(stream_, *old_, secret_)) {
    err = errno;
  }
  if (err == 0) old_->written = IdOfFile(stream_);
  if (std::fclose(stream_) != 0 && err == 0) err = errno;
  stream_ = nullptr;
  if (err) Fail("cannot write '" + shown_ + "': " + ErrnoText(err));
}

void AtomicFile::Commit() { CommitAll({this}); }

void AtomicFile::CommitAll(const std::vector<AtomicFile*>& files) {
  for (AtomicFile* f : files) {
    if (!f->done_) f->Finish();
  }
  struct Step {
    AtomicFile* file;
    std::string kept;  // the old file's second name, while it is kept
    bool placed = false;
  };
  std::vector<Step> steps;
  for (AtomicFile* f : files) {
    if (!f->done_ && !f->in_place_) steps.push_back({f, {}, false});
  }
  std::string failure;
  std::string leftover;  // an old file that could not be removed
  {
    // No signal ends the process between the first move and the last.
    SignalGuard hold(/*all=*/true);
    // One file is replaced by one atomic rename; only a group keeps the old
    // files until every new one is in place.
    if (steps.size() > 1) {
      for (Step& step : steps) {
        AtomicFile& f = *step.file;
        if (!f.replace_ || !Inspect(f.target_).exists) continue;
        if (int err = KeepLink(f.target_, step.kept)) {
          failure = "cannot write '" + f.shown_ + "': " + ErrnoText(err) + " (while keeping the old file)";
          break;
        }
      }
    }
    if (failure.empty()) {
      for (Step& step : steps) {
        AtomicFile& f = *step.file;
        const int err = f.replace_ ? MoveReplacing(f.write_path_, f.target_) : MoveExclusive(f.write_path_, f.target_);
        if (err) {
          failure = err == EEXIST && !f.replace_
                        ? "'" + f.shown_ + "' exists (made by another process meanwhile); give --force to replace it"
                        : "cannot write '" + f.shown_ + "': " + ErrnoText(err);
          break;
        }
        step.placed = true;
        f.slot_->live = 0;
      }
    }
    if (!failure.empty()) {
      // Everything back as it was, the last move first.
      for (size_t j = steps.size(); j-- > 0;) {
        Step& step = steps[j];
        AtomicFile& f = *step.file;
        const TargetInfo now = Inspect(f.target_);
        if (!step.kept.empty() && (step.placed || !now.exists)) {
          // The old file over the new one, or back where it was moved from.
          if (MoveReplacing(step.kept, f.target_) == 0) step.kept.clear();
        } else if (!step.kept.empty()) {
          if (RemoveName(step.kept) == 0) step.kept.clear();
        } else if (step.placed && now.id == f.old_->written) {
          RemoveName(f.target_);
        }
        if (!step.kept.empty()) failure += "; the old '" + f.shown_ + "' is kept as '" + step.kept + "'";
      }
    } else {
      for (Step& step : steps) {
        if (!step.kept.empty() && RemoveName(step.kept) != 0) {
          leftover = "the new files are in place, but the old '" + step.file->shown_ + "' is still kept as '" +
                     step.kept + "': " + ErrnoText(errno);
        }
      }
    }
  }
  if (!failure.empty()) Fail(failure);
  for (AtomicFile* f : files) {
    f->done_ = true;
    f->write_path_ = f->target_;
  }
  // Synced after the moves, so that they survive a power loss.
  std::vector<std::string> synced;
  for (Step& step : steps) {
    std::string dir, base;
    SplitPath(step.file->target_, dir, base);
    bool seen = false;
    for (const std::string& d : synced) seen = seen || d == dir;
    if (seen) continue;
    synced.push_back(dir);
    if (int err = SyncFolder(step.file->target_)) {
      Fail("cannot sync the folder of '" + step.file->shown_ + "' after writing it: " + ErrnoText(err));
    }
  }
  if (!leftover.empty()) Fail(leftover);
}

// ---- Output ---------------------------------------------------------------------

Output::Output(const std::string& path, bool secret, bool replace) : path_(path) {
  if (IsStdStream(path_)) {
    SetBinary(stdout);
  } else {
    file_ = std::make_unique<AtomicFile>(path_, secret, replace);
  }
}

FILE* Output::stream() { return file_ ? file_->stream() : stdout; }

void Output::Write(const void* data, size_t size) {
  if (size == 0) return;
  if (std::fwrite(data, 1, size, stream()) != size) {
    int err = errno;
    Fail("cannot write " + (file_ ? "'" + path_ + "'" : std::string("standard output")) + ": " + ErrnoText(err));
  }
}

void Output::Commit() {
  if (file_) {
    file_->Commit();
  } else {
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      int err = errno ? errno : EIO;
      Fail("cannot write standard output: " + ErrnoText(err));
    }
  }
}

void CommitTogether(std::initializer_list<Output*> outputs) {
  std::vector<AtomicFile*> files;
  for (Output* out : outputs) {
    if (out->file()) {
      files.push_back(out->file());
    } else {
      out->Commit();  // standard output first: it cannot be taken back
    }
  }
  AtomicFile::CommitAll(files);
}

void WriteOutput(const std::string& path, const Bytes& data, bool secret, bool replace) {
  Output out(path, secret, replace);
  out.Write(data);
  out.Commit();
}

void RefuseExisting(const std::string& path, bool force) {
  if (force || IsStdStream(path)) return;
#if defined(_WIN32)
  struct _stat64 st;
  const bool exists = _stat64(path.c_str(), &st) == 0;
#else
  struct stat st;
  const bool exists = lstat(path.c_str(), &st) == 0;
#endif
  if (exists) Fail("'" + path + "' exists; give --force to replace it");
}

}  // namespace vemo_cli
