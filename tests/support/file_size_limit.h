#pragma once

// A full disk, as far as this process can tell: writes past a size fail with the system's error.

#include <signal.h>
#include <sys/resource.h>

namespace mivon::testing {

// Keeps the process's file size limit low for the life of the object, so that writes of more
// bytes fail with the system's error (EFBIG) instead of ending the process. Root is held to it too.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    previous_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit lowered = previous_;
    lowered.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    ::signal(SIGXFSZ, previous_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit previous_{};
  sighandler_t previous_handler_{};
};

}  // namespace mivon::testing
