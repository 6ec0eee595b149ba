/*
 * Owns one file descriptor, movable but not copyable, and closes it on destruction or
 * reassignment. -1 means none, and a moved-from Fd holds -1.
 */
#pragma once

// A file descriptor that closes itself.

#include <unistd.h>

#include <utility>

namespace mivon {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    // Without this check, a self-move would close the descriptor and then take back the closed
    // number.
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_;
};

}  // namespace mivon
