#pragma once

// For the tests of the privileged install: a scratch folder on a tmpfs, and running code or a
// program as another user.

#include <fcntl.h>
#include <grp.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/loopback_servers.h"
#include "support/scratch_folder.h"

namespace mivon::testing {

// A scratch folder on the tmpfs at /dev/shm, where many systems keep their temporary folder; none
// when there is none there, or it is the file system of `other`.
inline std::unique_ptr<ScratchFolder> scratch_on_tmpfs(const std::filesystem::path& other) {
  struct statfs fs {};
  struct stat shm {};
  struct stat elsewhere {};
  if (::statfs("/dev/shm", &fs) != 0 || fs.f_type != TMPFS_MAGIC || ::stat("/dev/shm", &shm) != 0 ||
      ::stat(other.c_str(), &elsewhere) != 0 || shm.st_dev == elsewhere.st_dev) {
    return nullptr;
  }
  ScopedEnv on_tmpfs("TMPDIR", "/dev/shm");
  auto scratch = std::make_unique<ScratchFolder>();
  if (scratch->path().empty()) return nullptr;
  return scratch;
}

// A mount over `target` for as long as it lives: a bind mount of `source`, or a fresh tmpfs when
// `source` is empty. Only root may mount; for others, and where the system refuses, mounted() is
// false and why() says why.
class Mount {
 public:
  Mount(const std::filesystem::path& source, std::filesystem::path target) : target_(std::move(target)) {
    const bool done = source.empty() ? ::mount("mivon-test", target_.c_str(), "tmpfs", 0, nullptr) == 0
                                     : ::mount(source.c_str(), target_.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (!done) why_ = std::string("cannot mount (needs root): ") + std::strerror(errno);
  }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  ~Mount() {
    if (mounted()) ::umount2(target_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return why_.empty(); }
  const std::string& why() const { return why_; }

 private:
  std::filesystem::path target_;
  std::string why_;
};

struct User {
  uid_t uid;
  gid_t gid;
};

// A user without rights of its own, for the user side when the tests run as root.
inline std::optional<User> unprivileged_user() {
  const passwd* entry = ::getpwnam("nobody");
  if (entry == nullptr || entry->pw_uid == 0) return std::nullopt;
  return User{entry->pw_uid, entry->pw_gid};
}

// Becomes `user` for good; in a child process only.
inline bool become(const User& user) {
  return ::setgroups(0, nullptr) == 0 && ::setresgid(user.gid, user.gid, user.gid) == 0 &&
         ::setresuid(user.uid, user.uid, user.uid) == 0;
}

inline int exit_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// Runs `body` in a child process, as `user` when one is given, and answers its exit status.
template <class Body>
int run_in_child(const std::optional<User>& user, Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (user && !become(*user)) ::_exit(125);
    ::_exit(body());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return exit_status(status);
}

struct Ran {
  int status;
  std::string errors;
};

// Runs a program, as `user` when one is given, with its standard error collected in `errors_file`.
inline Ran run_program(std::vector<std::string> args, const std::filesystem::path& errors_file,
                       const std::optional<User>& user = std::nullopt) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // Opened here: the user may not be allowed to create it.
  const int errors = ::open(errors_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (errors < 0) return {-1, "cannot create " + errors_file.string()};
  const int status = run_in_child(user, [&] {
    if (::dup2(errors, STDERR_FILENO) < 0) return 126;
    ::execv(argv[0], argv.data());
    return 127;
  });
  ::close(errors);
  return {status, read_bytes(errors_file)};
}

// The mode and owners of everything below `root` but the folders in `skip` and what they hold.
inline std::vector<std::string> modes_and_owners(const std::filesystem::path& root,
                                                 const std::vector<std::filesystem::path>& skip) {
  std::vector<std::string> out;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (std::find(skip.begin(), skip.end(), it->path()) != skip.end()) {
      it.disable_recursion_pending();
      continue;
    }
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0) continue;
    out.push_back(it->path().lexically_relative(root).string() + " " + std::to_string(info.st_mode) + " " +
                  std::to_string(info.st_uid) + ":" + std::to_string(info.st_gid));
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace mivon::testing
