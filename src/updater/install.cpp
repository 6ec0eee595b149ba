/*
 * Replaces an installed bundle with a verified release package. install_package checks the bundle,
 * gets a WorkingFolder from make_working_folder and unpacks into it: every libarchive entry is
 * created relative to directory descriptors without following links, and then the whole tree's
 * links are checked. It then tries swap_bundle with the injected RenameStep. When the options ask
 * for it, when the working folder is on another device, or when a rename is refused for
 * permission, it writes the package to a file and runs the bundle's own executable in install mode
 * through the configured runner. The WorkingFolder's destructor removes what is left, and keeps a
 * moved-aside old bundle when a swap failed halfway.
 */
#include "updater/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>

#include "updater/entry_paths.h"
#include "base/file_descriptor.h"
#include "updater/install_mode.h"
#include "updater/mount_point.h"
#include "updater/platform_key.h"

// Passed to posix_spawn, so the runner inherits this process's environment.
extern char** environ;

namespace mivon::updater {

namespace {

// A decompressed archive may be far larger than its package; this bounds what it can fill.
constexpr std::uint64_t max_unpacked_bytes = std::uint64_t{4} << 30;

std::string error_text(const std::string& what, int error) { return what + ": " + std::strerror(error); }

std::string os_error(const std::string& what) { return error_text(what, errno); }

// Lets unique_ptr free the reader on every return path of unpack_package.
struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

// The library leaves its error text unset for some damaged input (a gzip stream it will not open).
std::string archive_error(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "no detail given";
}

// Opens (creating as needed) the folders leading to the last component, never following a link.
Result<Fd> open_parent(int root, const std::vector<std::string>& parts) {
  // Works on a duplicate, so replacing and closing the walking Fd never closes the caller's root;
  // the copy is close-on-exec.
  Fd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!current) return fail(os_error("cannot open the new bundle"));
  // Stops before the last component, which the caller creates itself: for {"bin", "run"} only
  // "bin" is opened.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const char* name = parts[i].c_str();
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    // With O_DIRECTORY and O_NOFOLLOW, a component that is a link or a file fails instead of
    // leading elsewhere.
    int next = ::openat(current.get(), name, flags);
    if (next < 0 && errno == ENOENT) {
      // Missing folders are made 0755; a folder entry met later sets its own mode.
      if (::mkdirat(current.get(), name, 0755) != 0) return fail(os_error("cannot create a folder"));
      next = ::openat(current.get(), name, flags);
    }
    if (next < 0) return fail(os_error("an entry lies through a link or a file"));
    current = Fd(next);
  }
  return current;
}

Result<void> write_file(archive* a, int parent, const char* name, mode_t mode,
                        std::uint64_t& written) {
  // Removing the name first lets the O_EXCL | O_NOFOLLOW create below always make a new file,
  // never one reached through a link; 0600 keeps it private until its mode is set.
  if (::unlinkat(parent, name, 0) != 0 && errno != ENOENT) return fail(os_error("cannot replace a file"));
  const Fd out(::openat(parent, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return fail(os_error("cannot create a file"));
  const void* block = nullptr;
  std::size_t size = 0;
  la_int64_t offset = 0;
  while (true) {
    const int status = archive_read_data_block(a, &block, &size, &offset);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK) return fail("the archive is damaged: " + archive_error(a));
    // written is shared by all entries, so the cap of 4 << 30 = 4,294,967,296 bytes bounds the
    // whole archive, not one file.
    written += size;
    if (written > max_unpacked_bytes) return fail("the archive unpacks to too much data");
    // Each block carries its own offset, so seeking to it leaves holes in sparse files instead of
    // packing the data together.
    if (::lseek(out.get(), static_cast<off_t>(offset), SEEK_SET) < 0) return fail(os_error("cannot write"));
    const auto* bytes = static_cast<const char*>(block);
    while (size > 0) {
      const ssize_t n = ::write(out.get(), bytes, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(os_error("cannot write a file"));
      }
      bytes += n;
      size -= static_cast<std::size_t>(n);
    }
  }
  // Masking with 0777 drops the setuid, setgid and sticky bits, and the mode is only applied after
  // all data is written.
  if (::fchmod(out.get(), mode & 0777) != 0) return fail(os_error("cannot set a file's mode"));
  return success();
}

Result<void> write_entry(archive* a, archive_entry* entry, int root, std::uint64_t& written) {
  const char* raw = archive_entry_pathname(entry);
  // A null pathname is read as empty, which entry_components refuses.
  const auto parts = entry_components(raw != nullptr ? raw : "");
  if (!parts) return Error{parts.error()};
  if (archive_entry_hardlink(entry) != nullptr) return fail("the archive holds a hard link");
  const mode_t type = archive_entry_filetype(entry);
  // No components means the top folder entry itself, which must be a folder and creates nothing.
  if (parts->empty()) {
    if (type == AE_IFDIR) return success();
    return fail("the archive's top entry is not a folder");
  }
  const auto parent = open_parent(root, *parts);
  if (!parent) return Error{parent.error()};
  const char* name = parts->back().c_str();
  const mode_t mode = archive_entry_perm(entry);

  switch (type) {
    case AE_IFDIR: {
      // EEXIST is accepted because open_parent may already have made the folder for an earlier
      // entry; reopening with O_NOFOLLOW then refuses a link or a file under that name.
      if (::mkdirat(parent->get(), name, 0700) != 0 && errno != EEXIST) {
        return fail(os_error("cannot create a folder"));
      }
      const Fd folder(::openat(parent->get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!folder) return fail(os_error("a folder entry lies over a link or a file"));
      // The owner keeps write access so that the folder's entries can follow.
      if (::fchmod(folder.get(), (mode & 0777) | 0700) != 0) return fail(os_error("cannot set a folder's mode"));
      return success();
    }
    case AE_IFREG:
      return write_file(a, parent->get(), name, mode, written);
    case AE_IFLNK: {
      const char* target = archive_entry_symlink(entry);
      // A first, lexical check against the link's place; check_links repeats the check on the
      // finished tree.
      if (target == nullptr || !link_stays_inside(*parts, target)) {
        return fail("the archive holds a link that leads out of the bundle");
      }
      // symlinkat does not replace an existing name, so whatever is there is removed first.
      if (::unlinkat(parent->get(), name, 0) != 0 && errno != ENOENT) return fail(os_error("cannot replace a link"));
      if (::symlinkat(target, parent->get(), name) != 0) return fail(os_error("cannot create a link"));
      return success();
    }
    default:
      return fail("the archive holds a device, pipe or socket");
  }
}

// Links that are harmless one by one can still lead out together (a link through another link);
// with the whole tree in place, every link must resolve inside it.
Result<void> check_links(const std::filesystem::path& into) {
  std::error_code error;
  // The root is canonical, so resolved links compare against a path with its own links resolved
  // too, for example a TMPDIR that lies behind a link.
  const auto root = std::filesystem::canonical(into, error);
  if (error) return fail("cannot resolve the new bundle");
  for (auto it = std::filesystem::recursive_directory_iterator(into, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_symlink(error)) continue;
    // weakly_canonical follows chains of links; a target that does not exist is kept as written
    // past the last existing part.
    const auto resolved = std::filesystem::weakly_canonical(it->path(), error);
    if (error) return fail("a link in the new bundle cannot be resolved");
    const auto relative = resolved.lexically_relative(root);
    // A relative path starting with ".." leaves the root; an empty one means no relative path
    // could be formed at all.
    if (relative.empty() || *relative.begin() == "..") {
      return fail("the archive holds a link that leads out of the bundle");
    }
  }
  if (error) return fail("cannot read the new bundle: " + error.message());
  return success();
}

Result<void> write_package_file(const std::filesystem::path& file, std::string_view bytes) {
  // O_EXCL with O_NOFOLLOW fails if anything already has the name, so the file is always a new
  // one.
  const Fd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return fail(os_error("cannot write the package for the privileged step"));
  while (!bytes.empty()) {
    const ssize_t n = ::write(out.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error("cannot write the package for the privileged step"));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return success();
}

// The bundle's own program, which root trusts because it is root's, reads the package's bytes once
// and checks them again itself: nothing in the user's working folder but those bytes reaches it,
// and only as arguments of their own, never as shell text.
Result<void> run_privileged(const InstallOptions& options, const VerifiedPackage& package,
                            const std::filesystem::path& holder, const std::filesystem::path& bundle) {
  // The install mode opens the package through no link, in any folder: the temporary folder may
  // lie behind one.
  std::error_code unresolved;
  const std::filesystem::path package_file = std::filesystem::canonical(holder, unresolved) / "package";
  if (unresolved) return fail("cannot resolve the working folder: " + unresolved.message());
  if (auto written = write_package_file(package_file, package.bytes); !written) return written;
  std::vector<std::string> args = options.privileged_runner;
  // The runner's own arguments come first, then the bundle's executable, the install-mode option,
  // the package file, the signature and the version, each as an argument of its own.
  args.insert(args.end(), {(bundle / bundle_executable).string(), install_mode_option, package_file.string(),
                           std::string(package.signature), to_string(package.version)});
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn, unlike posix_spawnp, takes argv[0] as a path with no PATH search, the same path
  // check_runner examined.
  if (const int error = ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ); error != 0) {
    return fail(std::string("cannot start ") + args[0] + ": " + std::strerror(error));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(os_error("lost the privileged step"));
  }
  // Only a normal exit with status 0 counts; a signal or a nonzero status fails.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail("the privileged step failed or was refused");
  return success();
}

bool refused_for_permission(int error) { return error == EACCES || error == EPERM; }

bool needs_install_mode(const std::filesystem::path& bundle, const InstallOptions& options) {
  return options.privileged_only || !can_replace_itself(bundle);
}

// The runner as run_privileged starts it: by its path, never looked up.
Result<void> check_runner(const InstallOptions& options) {
  // The first element of privileged_runner is the program started; the rest are its leading
  // arguments.
  const std::string& runner = options.privileged_runner.front();
  struct stat info {};
  // stat follows links; the result must be a regular file that the effective ids may execute.
  if (::stat(runner.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      ::faccessat(AT_FDCWD, runner.c_str(), X_OK, AT_EACCESS) != 0) {
    return fail("there is no " + runner + " to ask an administrator with");
  }
  return success();
}

// Whether the privileged step would take the install: a runner to start it with, and the install
// mode's own demands.
Result<void> check_privileged_install(const std::filesystem::path& bundle, std::string_view signature,
                                      const InstallOptions& options) {
  if (auto runner = check_runner(options); !runner) return runner;
  const auto taken = check_install_mode_request(bundle / bundle_executable, signature, options.platform_key);
  if (!taken) return Error{taken.error()};
  return success();
}

// Where the package is unpacked: the temporary folder when it lies on the bundle's file system,
// else beside the bundle, so that the swap is one rename. Where the user may not write beside the
// bundle, the temporary folder after all, on whatever file system: only the privileged step can
// swap then, and it makes its own folder beside the bundle.
Result<WorkingFolder> make_working_folder(const std::filesystem::path& bundle, dev_t device) {
  const char* tmp = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp.
  const std::filesystem::path temp = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  struct stat info {};
  int error = 0;
  // The same st_dev means a rename from the temporary folder into the bundle's folder is possible.
  const bool temp_beside = ::stat(temp.c_str(), &info) == 0 && info.st_dev == device;
  if (!temp_beside) {
    if (auto beside = WorkingFolder::create(bundle.parent_path(), error)) return std::move(*beside);
  }
  // Temp on the bundle's device: use temp. Otherwise try beside the bundle, and fall to temp only
  // if that was refused for permission; any other error fails with its text.
  if (temp_beside || refused_for_permission(error)) {
    if (auto in_temp = WorkingFolder::create(temp, error)) return std::move(*in_temp);
  }
  return fail(error_text("cannot create a working folder", error));
}

bool on_device(const std::filesystem::path& path, dev_t device) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && info.st_dev == device;
}

Result<Swapped> swap_bundle(const std::filesystem::path& fresh, const std::filesystem::path& bundle,
                            const std::filesystem::path& aside, const RenameStep& rename) {
  // An exchange swaps both names atomically; afterwards fresh holds the old bundle, which goes
  // with the working folder.
  const int exchanged = rename(fresh, bundle, true);
  if (exchanged == 0) return Swapped::yes;
  // A refusal for permission is a result rather than an error, so install_package can turn to the
  // privileged step.
  if (refused_for_permission(exchanged)) return Swapped::refused;
  // The file system cannot exchange: move aside, move in, and put back on failure.
  if (const int moved_aside = rename(bundle, aside, false); moved_aside != 0) {
    if (refused_for_permission(moved_aside)) return Swapped::refused;
    return fail(error_text("cannot move the bundle aside", moved_aside));
  }
  if (const int moved_in = rename(fresh, bundle, false); moved_in != 0) {
    const std::string reason = error_text("cannot move the new bundle in", moved_in);
    // If putting back fails too, the message names where the old bundle stays, and swap_in keeps
    // it there.
    if (rename(aside, bundle, false) != 0) return fail(reason + "; the old bundle stays at " + aside.string());
    return fail(reason);
  }
  return Swapped::yes;
}

}  // namespace

int system_rename(const std::filesystem::path& from, const std::filesystem::path& to, bool exchange) {
  const unsigned int flags = exchange ? RENAME_EXCHANGE : 0u;
  // Returns the errno value rather than -1, the form swap_bundle expects from any RenameStep.
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) == 0 ? 0 : errno;
}

Result<void> unpack_package(std::string_view bytes, const std::filesystem::path& into) {
  const std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
  if (!a) return fail("cannot read archives");
  // Only the gzip filter and the tar format are registered, so other compressions and formats are
  // refused.
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return fail("the package is no gzip-compressed tar archive: " + archive_error(a.get()));
  }
  // All entries are created relative to this one descriptor, opened without following a link at
  // the folder itself.
  const Fd root(::open(into.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root) return fail(os_error("cannot open the new bundle"));
  std::uint64_t written = 0;
  archive_entry* entry = nullptr;
  while (true) {
    const int status = archive_read_next_header(a.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK) {
      return fail("the archive is damaged: " + archive_error(a.get()));
    }
    if (auto written_entry = write_entry(a.get(), entry, root.get(), written); !written_entry) {
      return written_entry;
    }
  }
  // Runs only after every entry is written, since links can lead out only in combination.
  return check_links(into);
}

std::optional<WorkingFolder> WorkingFolder::create(const std::filesystem::path& folder, int& error) {
  // mkdtemp fills in the X's with a unique suffix and creates the folder accessible only to its
  // owner.
  std::string name = (folder / ".mivon-update-XXXXXX").string();
  if (::mkdtemp(name.data()) == nullptr) {
    // Only the failure sets error, which lets make_working_folder decide whether to try elsewhere.
    error = errno;
    return std::nullopt;
  }
  return WorkingFolder(std::filesystem::path(name));
}

WorkingFolder::~WorkingFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  // With keep_old_ only the new tree goes and "old" stays; otherwise the whole folder goes,
  // including an old bundle swapped out by a successful swap.
  std::filesystem::remove_all(keep_old_ ? fresh() : path_, ignored);
}

Result<void> WorkingFolder::unpack(std::string_view bytes, const std::string& key) const {
  // mkdir fails when the folder exists, so each working folder can be unpacked once.
  if (::mkdir(fresh().c_str(), 0755) != 0) return fail(os_error("cannot create the new bundle's folder"));
  if (auto unpacked = unpack_package(bytes, fresh()); !unpacked) return unpacked;
  if (!is_bundle_for(fresh(), key)) return fail("the package is no bundle for " + key);
  return success();
}

Result<Swapped> WorkingFolder::swap_in(const std::filesystem::path& bundle, const RenameStep& rename) {
  // "old" lies inside the working folder, on the bundle's device when the folder was made beside
  // the bundle.
  const std::filesystem::path aside = path_ / "old";
  auto swapped = swap_bundle(fresh(), bundle, aside, rename);
  std::error_code ignored;
  // The old bundle is kept only when the swap failed and it is still sitting aside.
  if (!swapped && std::filesystem::exists(aside, ignored)) keep_old_ = true;
  return swapped;
}

bool can_replace_itself(const std::filesystem::path& bundle) {
  const std::filesystem::path folder = bundle.parent_path();
  struct stat above {};
  struct stat own {};
  // lstat judges a link at either path as itself, not its target.
  if (::lstat(folder.c_str(), &above) != 0 || ::lstat(bundle.c_str(), &own) != 0) return false;
  // Renaming inside a folder needs write and search on it; write access on the bundle is required
  // as well.
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0 ||
      ::faccessat(AT_FDCWD, bundle.c_str(), W_OK, AT_EACCESS) != 0) {
    return false;
  }
  const uid_t me = ::geteuid();
  // In a sticky folder, such as /tmp, only root, the entry's owner or the folder's owner may
  // rename an entry.
  return (above.st_mode & S_ISVTX) == 0 || me == 0 || own.st_uid == me || above.st_uid == me;
}

Result<void> check_bundle_installable(const std::filesystem::path& bundle, const InstallOptions& options) {
  // Without install mode, the only remaining demand is check_not_a_mount_point.
  if (!needs_install_mode(bundle, options)) return check_not_a_mount_point(bundle);
  if (auto runner = check_runner(options); !runner) return runner;
  const auto taken = check_install_mode_bundle(bundle / bundle_executable, options.platform_key);
  if (!taken) return Error{taken.error()};
  return success();
}

Result<void> check_installable(const std::filesystem::path& bundle, std::string_view signature,
                               const InstallOptions& options) {
  if (!needs_install_mode(bundle, options)) return check_not_a_mount_point(bundle);
  return check_privileged_install(bundle, signature, options);
}

Result<void> install_package(const VerifiedPackage& package, const std::filesystem::path& bundle,
                             const InstallOptions& options) {
  struct stat info {};
  // lstat, so a link pointing to a folder is not accepted as the bundle.
  if (::lstat(bundle.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return fail("there is no bundle to replace");
  if (!holds_only_the_program(bundle)) return fail("the bundle's folder holds more than the program: not replacing it");
  auto work = make_working_folder(bundle, info.st_dev);
  if (!work) return Error{work.error()};
  // Checked here too, so that no administrator is asked about a package that cannot install.
  if (auto unpacked = work->unpack(package.bytes, options.platform_key); !unpacked) return unpacked;

  // The working folder is off the bundle's device when make_working_folder fell back to temp on
  // another file system, and a rename cannot cross that.
  bool privileged = options.privileged_only || !on_device(work->path(), info.st_dev);
  if (!privileged) {
    const auto swapped = work->swap_in(bundle, options.rename);
    if (!swapped) return Error{swapped.error()};
    // Swapped::refused turns to the privileged step; Swapped::yes finishes here.
    privileged = *swapped == Swapped::refused;
  }
  if (privileged) {
    if (auto taken = check_privileged_install(bundle, package.signature, options); !taken) return taken;
    return run_privileged(options, package, work->path(), bundle);
  }
  ::utimensat(AT_FDCWD, bundle.c_str(), nullptr, 0);
  return success();
}

}  // namespace mivon::updater
