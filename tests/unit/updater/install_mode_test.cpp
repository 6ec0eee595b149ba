// The privileged step of an update: the bundle's own program in its install mode, run as root, and
// the user side that asks for it through a stand-in for the administrator prompt while it runs as
// a user without rights. Nothing that the user's processes can change while the prompt waits may
// become root's. The bundle's program is a stand-in with a test key compiled in.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "updater/install.h"
#include "updater/install_mode.h"
#include "updater/platform_key.h"
#include "support/open_watch.h"
#include "unit/updater/install_tools.h"
#include "unit/updater/release_tools.h"

namespace mivon::updater {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;
using testing::TarEntry;

const std::string key = platform_keys(this_build_platform()).front();

// The pair whose public key the stand-in trusts.
const testing::MinisignKey trusted_key{MIVON_INSTALL_MODE_KEY ".pub", MIVON_INSTALL_MODE_KEY ".key"};

constexpr char needs_root[] =
    "needs root: the bundle must be root's and the prompt's command runs as root; as another user only "
    "the install mode's refusal to run and its reading of the arguments are checked";

bool is_root() { return ::geteuid() == 0; }

// A bundle as an install for all users leaves it, with the stand-in as its program.
void write_installed_bundle(const fs::path& bundle) {
  fs::create_directories(bundle / "bin");
  fs::copy_file(MIVON_INSTALL_MODE_PROGRAM, bundle / bundle_executable);
  testing::write_bytes(bundle / bundle_marker, key + "\n");
  for (const auto& path : {bundle.parent_path(), bundle, bundle / "bin", bundle / bundle_executable}) {
    fs::permissions(path, fs::perms(0755));
  }
}

// What is in the bundle that is not root's, or that others than root may write.
std::vector<std::string> not_roots_alone(const fs::path& bundle) {
  std::vector<std::string> found;
  const auto check = [&](const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || info.st_uid != 0 || info.st_gid != 0 ||
        (!S_ISLNK(info.st_mode) && (info.st_mode & 022) != 0)) {
      found.push_back(path.lexically_relative(bundle.parent_path()).string());
    }
  };
  check(bundle);
  for (const auto& entry : fs::recursive_directory_iterator(bundle)) check(entry.path());
  return found;
}

// Whether the bundle holds exactly `expected`, byte for byte; a failure shows both with long files
// cut short, so that no program is printed.
::testing::AssertionResult holds(const fs::path& bundle, const std::vector<std::string>& expected) {
  const auto found = testing::tree(bundle);
  if (found == expected) return ::testing::AssertionSuccess();
  const auto shown = [](std::vector<std::string> lines) {
    std::string text;
    for (auto& line : lines) text += "\n  " + (line.size() > 80 ? line.substr(0, 80) + "..." : line);
    return text;
  };
  return ::testing::AssertionFailure() << bundle << " holds" << shown(found) << "\nexpected" << shown(expected);
}

// The working folder that the user side made in `temp`; empty when there is none.
fs::path working_folder_in(const fs::path& temp) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(temp, error)) {
    if (entry.path().filename().string().starts_with(".mivon-update-")) return entry.path();
  }
  return {};
}

// The stand-in's bundle below a scratch folder that others may enter, and a publisher that signs
// with the key the stand-in trusts.
class InstalledBundle : public ::testing::Test {
 public:
  void SetUp() override {
    fs::permissions(scratch.path(), fs::perms(0755));
    fs::create_directories(publisher);
    fs::create_directories(user_folder);
    fs::permissions(user_folder, fs::perms(0755));
    write_installed_bundle(bundle);
    old_tree = testing::tree(bundle);
  }

  std::string signed_for(const std::string& bytes, const std::string& comment) const {
    return testing::minisign(trusted_key, publisher, bytes, comment);
  }

  // The package unpacked by tar, its top folder dropped.
  std::vector<std::string> unpacked_by_tar(const std::string& bytes) const {
    const auto folder = publisher / "unpacked";
    fs::create_directories(folder);
    testing::write_bytes(publisher / "package.tar.gz", bytes);
    testing::run("tar -xzf " + testing::quoted(publisher / "package.tar.gz") + " -C " + testing::quoted(folder) +
                 " --strip-components=1");
    return testing::tree(folder);
  }

  std::vector<std::string> install_mode_args(const fs::path& package_file, const std::string& signature,
                                             const std::string& version) const {
    return {(bundle / bundle_executable).string(), install_mode_option, package_file.string(), signature, version};
  }

  ScratchFolder scratch;
  fs::path publisher = scratch.path() / "publisher";
  fs::path user_folder = scratch.path() / "user";
  fs::path bundle = scratch.path() / "opt" / "mivon";
  std::vector<TarEntry> entries = testing::bundle_entries(key, "0.1.23");
  std::string package = testing::make_tar_gz(entries);
  std::vector<std::string> old_tree;
};

TEST_F(InstalledBundle, InstallModeReplacesTheBundleWithTheSignedPackageAsRootsAlone) {
  if (!is_root()) GTEST_SKIP() << needs_root;
  // Modes that would let others write, which the new bundle must not keep.
  for (TarEntry& entry : entries) entry.perm = entry.type == AE_IFDIR ? 0777 : entry.perm | 0666;
  package = testing::make_tar_gz(entries);
  const auto package_file = user_folder / "package";
  testing::write_bytes(package_file, package);
  const auto ran = testing::run_program(
      install_mode_args(package_file, signed_for(package, "timestamp:1\tversion:0.1.23"), "0.1.23"),
      scratch.path() / "errors");
  ASSERT_EQ(ran.status, 0) << ran.errors;
  EXPECT_TRUE(holds(bundle, unpacked_by_tar(package)));
  EXPECT_EQ(not_roots_alone(bundle), std::vector<std::string>{});
  EXPECT_EQ(ScratchFolder::names_in(bundle.parent_path()), std::vector<std::string>{"mivon"});
}

// Each case changes the request (program, option, package file, signature, version) or what lies
// on disk; the install mode refuses with the old bundle whole and nothing left beside it.
struct Refusal {
  const char* name;
  std::function<void(InstalledBundle&, std::vector<std::string>& args)> arrange;
  const char* says;
  int status = 1;
  bool as_user = false;   // run by a user without rights (the test's own user when that is not root)
  bool needs_root = true;  // what it checks only shows when the bundle is root's
};

class InstallModeRefusal : public InstalledBundle, public ::testing::WithParamInterface<Refusal> {};

TEST_P(InstallModeRefusal, LeavesTheBundleWhole) {
  const Refusal& refusal = GetParam();
  if (refusal.needs_root && !is_root()) GTEST_SKIP() << needs_root;
  std::optional<testing::User> user;
  if (refusal.as_user && is_root()) {
    user = testing::unprivileged_user();
    if (!user) GTEST_SKIP() << "no user nobody to run as";
  }
  const auto package_file = user_folder / "package";
  testing::write_bytes(package_file, package);
  auto args = install_mode_args(package_file, signed_for(package, "timestamp:1\tversion:0.1.23"), "0.1.23");
  refusal.arrange(*this, args);
  const auto around = testing::modes_and_owners(scratch.path(), {publisher, user_folder});

  const auto ran = testing::run_program(args, publisher / "errors", user);
  EXPECT_EQ(ran.status, refusal.status) << ran.errors;
  EXPECT_NE(ran.errors.find(refusal.says), std::string::npos) << ran.errors;
  EXPECT_TRUE(holds(bundle, old_tree));
  EXPECT_EQ(testing::modes_and_owners(scratch.path(), {publisher, user_folder}), around);
}

void nothing(InstalledBundle&, std::vector<std::string>&) {}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallModeRefusal,
    ::testing::Values(
        Refusal{"not_root", nothing, "runs only as root", 1, true, false},
        Refusal{"bundle_not_roots",
                [](InstalledBundle& self, auto&) {
                  const auto user = testing::unprivileged_user();
                  ASSERT_TRUE(user.has_value());
                  ASSERT_EQ(::lchown(self.bundle.c_str(), user->uid, user->gid), 0);
                },
                "is not root's"},
        Refusal{"folder_above_writable_by_others",
                [](InstalledBundle& self, auto&) { fs::permissions(self.bundle.parent_path(), fs::perms(0777)); },
                "is writable by others than root"},
        Refusal{"signed_with_another_key",
                [](InstalledBundle& self, auto& args) {
                  const auto other = testing::make_minisign_key(self.publisher, "other");
                  args[3] = testing::minisign(other, self.publisher, self.package, "version:0.1.23");
                },
                "signed with another key"},
        Refusal{"package_changed_after_signing",
                [](InstalledBundle& self, auto& args) {
                  std::string changed = self.package;
                  changed[changed.size() / 2] = static_cast<char>(changed[changed.size() / 2] ^ 1);
                  testing::write_bytes(args[2], changed);
                },
                "does not match the package"},
        Refusal{"signed_for_another_version",
                [](InstalledBundle& self, auto& args) { args[3] = self.signed_for(self.package, "version:0.1.24"); },
                "signed for version 0.1.24"},
        Refusal{"no_signed_version",
                [](InstalledBundle& self, auto& args) { args[3] = self.signed_for(self.package, "timestamp:1"); },
                "names no version"},
        Refusal{"same_version",
                [](InstalledBundle& self, auto& args) {
                  args[3] = self.signed_for(self.package, "version:0.1.22");
                  args[4] = "0.1.22";
                },
                "is not newer"},
        Refusal{"older_version",
                [](InstalledBundle& self, auto& args) {
                  args[3] = self.signed_for(self.package, "version:0.1.21");
                  args[4] = "0.1.21";
                },
                "is not newer"},
        Refusal{"package_is_a_link",
                [](InstalledBundle& self, auto& args) {
                  fs::create_symlink(args[2], self.user_folder / "link");
                  args[2] = (self.user_folder / "link").string();
                },
                "cannot open the package"},
        Refusal{"package_is_a_pipe",
                [](InstalledBundle& self, auto& args) {
                  ASSERT_EQ(::mkfifo((self.user_folder / "pipe").c_str(), 0666), 0);
                  args[2] = (self.user_folder / "pipe").string();
                },
                "not a regular file"},
        Refusal{"relative_package_path",
                [](InstalledBundle&, auto& args) { args[2] = "package"; }, "absolute path", 2, false, false},
        Refusal{"version_with_a_v",
                [](InstalledBundle&, auto& args) { args[4] = "v0.1.23"; }, "not a version", 2, false, false},
        Refusal{"extra_argument",
                [](InstalledBundle&, auto& args) { args.push_back("--verbose"); }, "expected", 2, false, false},
        Refusal{"missing_argument",
                [](InstalledBundle&, auto& args) { args.pop_back(); }, "expected", 2, false, false}),
    [](const ::testing::TestParamInfo<Refusal>& param_info) { return std::string(param_info.param.name); });

// The package path as the user lays it out, with what lies at its end in a folder of the user's
// that is watched for opens: root refuses a path through a link, or to anything but a regular
// file, without opening what lies there. A pipe stands for a device that acts on being opened.
struct PackagePath {
  const char* name;
  bool pipe;               // a pipe lies there, else the signed package
  const char* path;        // below the user's folder; "elsewhere" holds what lies at the end
  const char* says;
};

class UnopenedPackage : public InstalledBundle, public ::testing::WithParamInterface<PackagePath> {};

TEST_P(UnopenedPackage, IsRefusedWithoutOpeningWhatLiesThere) {
  if (!is_root()) GTEST_SKIP() << needs_root;
  const auto elsewhere = user_folder / "elsewhere";
  fs::create_directories(elsewhere);
  if (GetParam().pipe) {
    ASSERT_EQ(::mkfifo((elsewhere / "package").c_str(), 0666), 0);
  } else {
    testing::write_bytes(elsewhere / "package", package);
  }
  fs::create_directory_symlink(elsewhere, user_folder / "linked");
  fs::create_symlink(elsewhere / "package", user_folder / "link");
  const testing::OpenWatch watch(elsewhere);
  ASSERT_TRUE(watch.watching());

  const auto ran = testing::run_program(
      install_mode_args(user_folder / GetParam().path, signed_for(package, "version:0.1.23"), "0.1.23"),
      publisher / "errors");
  EXPECT_EQ(ran.status, 1) << ran.errors;
  EXPECT_NE(ran.errors.find(GetParam().says), std::string::npos) << ran.errors;
  EXPECT_EQ(watch.opened(), std::vector<std::string>{});
  EXPECT_TRUE(holds(bundle, old_tree));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnopenedPackage,
    ::testing::Values(PackagePath{"pipe_through_a_linked_folder", true, "linked/package", "symbolic link"},
                      PackagePath{"package_through_a_linked_folder", false, "linked/package", "symbolic link"},
                      PackagePath{"link_to_a_pipe", true, "link", "symbolic link"},
                      PackagePath{"pipe", true, "elsewhere/package", "not a regular file"},
                      PackagePath{"folder", false, "elsewhere", "not a regular file"}),
    [](const ::testing::TestParamInfo<PackagePath>& param_info) { return std::string(param_info.param.name); });

// The user side as a user without rights, with a stand-in for the administrator prompt that hands
// its command to this process: the command runs as root once `while_waiting` has acted, as it
// would while the real prompt waits for a password.
struct Prompted {
  std::string outcome;               // "installed", or the install's error
  std::vector<std::string> command;  // what the prompt was asked to run; empty when never asked
};

constexpr char prompt_script[] =
    "#!/bin/sh\n"
    "{ printf '%s\\0' \"$#\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } >&9\n"
    "read -r status <&8\n"
    "exit \"$status\"\n";

// The prompt's command as the script sends it: the count, then each argument, each ended by a NUL.
std::optional<std::vector<std::string>> read_command(int fd) {
  std::string buffer;
  char chunk[4096];
  while (true) {
    std::vector<std::string> fields;
    for (std::size_t start = 0, end; (end = buffer.find('\0', start)) != std::string::npos; start = end + 1) {
      fields.push_back(buffer.substr(start, end - start));
    }
    if (!fields.empty() && fields.size() == std::stoul(fields[0]) + 1) {
      return std::vector<std::string>(fields.begin() + 1, fields.end());
    }
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

Prompted install_through_prompt(const testing::User& user, const fs::path& temp, const fs::path& prompt,
                                const VerifiedPackage& package, const fs::path& bundle,
                                const std::function<void()>& while_waiting, const fs::path& errors_file) {
  int request[2], answer[2], result[2];
  if (::pipe2(request, O_CLOEXEC) != 0 || ::pipe2(answer, O_CLOEXEC) != 0 || ::pipe2(result, O_CLOEXEC) != 0) {
    return {"no pipes", {}};
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The prompt's ends of the pipes as 9 and 8, kept across the spawns that lead to it; first
    // every end this side needs out of their way.
    const int to_prompt = ::fcntl(request[1], F_DUPFD_CLOEXEC, 10);
    const int from_prompt = ::fcntl(answer[0], F_DUPFD_CLOEXEC, 10);
    const int said = ::fcntl(result[1], F_DUPFD_CLOEXEC, 10);
    if (to_prompt < 0 || from_prompt < 0 || said < 0 || ::dup2(to_prompt, 9) < 0 || ::dup2(from_prompt, 8) < 0 ||
        !testing::become(user)) {
      ::_exit(125);
    }
    ::setenv("TMPDIR", temp.c_str(), 1);
    InstallOptions options;
    options.platform_key = key;
    options.privileged_runner = {prompt.string()};
    const auto installed = install_package(package, bundle, options);
    const std::string outcome = installed ? "installed" : installed.error();
    (void)!::write(said, outcome.data(), outcome.size());
    ::_exit(0);
  }
  ::close(request[1]);
  ::close(result[1]);
  Prompted prompted;
  if (const auto command = read_command(request[0])) {
    prompted.command = *command;
    while_waiting();
    const auto ran = testing::run_program(*command, errors_file);
    const std::string status = std::to_string(ran.status) + "\n";
    (void)!::write(answer[1], status.data(), status.size());
  }
  char chunk[4096];
  for (ssize_t n; (n = ::read(result[0], chunk, sizeof chunk)) > 0;) prompted.outcome.append(chunk, static_cast<std::size_t>(n));
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (prompted.outcome.empty()) prompted.outcome = "the user side ended with " + std::to_string(testing::exit_status(status));
  for (const int fd : {request[0], answer[0], answer[1], result[0]}) ::close(fd);
  return prompted;
}

// What a process of the user does while the prompt waits, in the user's working folder.
struct Attack {
  fs::path working_folder;
  fs::path shared;  // a folder of root's that all may write into
  std::string forged_package;
};

using AttackStep = int (*)(const Attack&);

// The tree that the user side unpacked gets another program, then becomes a link to a folder
// elsewhere, whose mode a privileged step that follows the link would change.
int rewrite_and_link_the_tree(const Attack& attack) {
  const auto tree = attack.working_folder / "bundle";
  std::error_code error;
  testing::write_bytes(tree / "bin" / "mivon-desktop", "#!/bin/sh\necho PWNED\n");
  fs::rename(tree, attack.working_folder / "taken", error);
  fs::create_directory_symlink(attack.shared, tree, error);
  return error ? 1 : 0;
}

// The package file becomes another package of the user's making.
int replace_the_package(const Attack& attack) {
  testing::write_bytes(attack.working_folder / "forged", attack.forged_package);
  std::error_code error;
  fs::rename(attack.working_folder / "forged", attack.working_folder / "package", error);
  return error ? 1 : 0;
}

struct PromptCase {
  const char* name;
  AttackStep attack;  // none: the prompt is simply answered
  bool temp_on_tmpfs;
  bool installs;
  bool temp_through_a_link = false;  // the user's temporary folder is named through a linked folder
};

class PromptedInstall : public InstalledBundle, public ::testing::WithParamInterface<PromptCase> {};

TEST_P(PromptedInstall, InstallsTheSignedPackageOrLeavesTheOldBundle) {
  if (!is_root()) GTEST_SKIP() << needs_root;
  const auto user = testing::unprivileged_user();
  if (!user) GTEST_SKIP() << "no user nobody to run the user side as";
  std::unique_ptr<ScratchFolder> tmpfs;
  fs::path temp = scratch.path() / "user-tmp";
  if (GetParam().temp_on_tmpfs) {
    tmpfs = testing::scratch_on_tmpfs(bundle);
    if (!tmpfs) GTEST_SKIP() << "no tmpfs at /dev/shm apart from " << bundle;
    temp = tmpfs->path() / "user-tmp";
  }
  fs::create_directories(temp);
  fs::permissions(temp.parent_path(), fs::perms(0755));
  ASSERT_EQ(::chown(temp.c_str(), user->uid, user->gid), 0);
  fs::permissions(temp, fs::perms(0700));
  const auto shared = scratch.path() / "shared";
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms(01777));
  const auto prompt = scratch.path() / "prompt";
  testing::write_bytes(prompt, prompt_script);
  fs::permissions(prompt, fs::perms(0755));

  const std::string signature = signed_for(package, "timestamp:1\tversion:0.1.23");
  const auto pwned = [] {
    auto e = testing::bundle_entries(key, "0.1.23");
    e[3].content = "#!/bin/sh\necho PWNED\n";
    return testing::make_tar_gz(e);
  }();
  fs::path user_temp = temp;
  if (GetParam().temp_through_a_link) {
    user_temp = scratch.path() / "linked-tmp";
    fs::create_directory_symlink(temp, user_temp);
  }
  const auto around = testing::modes_and_owners(scratch.path(), {bundle, temp, publisher});

  const auto prompted = install_through_prompt(
      *user, user_temp, prompt, VerifiedPackage{package, signature, *parse_semver("0.1.23")}, bundle, [&] {
        if (GetParam().attack == nullptr) return;
        const Attack attack{working_folder_in(temp), shared, pwned};
        EXPECT_EQ(testing::run_in_child(user, [&] { return GetParam().attack(attack); }), 0);
      },
      publisher / "prompt-errors");

  // The package file lies in the user's working folder, whose name is random.
  auto asked = prompted.command;
  if (asked.size() > 2 && fs::path(asked[2]).parent_path().parent_path() == temp) asked[2] = "PACKAGE";
  EXPECT_EQ(asked, (std::vector<std::string>{(bundle / bundle_executable).string(), install_mode_option, "PACKAGE",
                                             signature, "0.1.23"}))
      << prompted.outcome;
  if (GetParam().installs) {
    EXPECT_EQ(prompted.outcome, "installed");
    EXPECT_TRUE(holds(bundle, unpacked_by_tar(package)));
  } else {
    EXPECT_NE(prompted.outcome, "installed");
    EXPECT_TRUE(holds(bundle, old_tree));
  }
  EXPECT_EQ(not_roots_alone(bundle), std::vector<std::string>{});
  EXPECT_EQ(ScratchFolder::names_in(bundle.parent_path()), std::vector<std::string>{"mivon"});
  EXPECT_EQ(testing::modes_and_owners(scratch.path(), {bundle, temp, publisher}), around);
  EXPECT_EQ(fs::status(shared).permissions(), fs::perms(01777));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PromptedInstall,
    ::testing::Values(PromptCase{"tree_rewritten_and_linked_elsewhere", rewrite_and_link_the_tree, false, true},
                      PromptCase{"package_replaced", replace_the_package, false, false},
                      PromptCase{"temporary_folder_on_a_tmpfs", nullptr, true, true},
                      // The install mode takes the package by a path through no link.
                      PromptCase{"temporary_folder_through_a_link", nullptr, false, true, true}),
    [](const ::testing::TestParamInfo<PromptCase>& param_info) { return std::string(param_info.param.name); });

// The prompt's arguments as a stand-in for pkexec records them before it runs them, with paths that
// a shell would read as quoting and command substitution. Run as root, the command installs; as
// another user, whose bundle the install mode would refuse, no one is asked and the old bundle
// stays.
TEST(PrivilegedInstall, PathsArriveIntactAndNothingElseRuns) {
  ScratchFolder scratch;
  const std::string hostile = "it's $(touch PWNED)";
  const auto temp = scratch.path() / ("tmp " + hostile);
  const auto bundle = scratch.path() / ("opt " + hostile) / "mivon";
  fs::create_directories(temp);
  write_installed_bundle(bundle);
  const auto old_tree = testing::tree(bundle);
  testing::ScopedEnv tmpdir("TMPDIR", temp.string());

  const auto log = scratch.path() / "arguments";
  const auto runner = scratch.path() / "fake-pkexec";
  testing::write_bytes(runner, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$LOG\"\nexec \"$@\"\n");
  fs::permissions(runner, fs::perms::owner_all);
  testing::ScopedEnv log_env("LOG", log.string());

  const auto package = testing::make_tar_gz(testing::bundle_entries(key, "0.1.23"));
  fs::create_directories(scratch.path() / "publisher");
  const auto signature = testing::minisign(trusted_key, scratch.path() / "publisher", package, "version:0.1.23");
  InstallOptions options;
  options.platform_key = key;
  options.privileged_runner = {runner.string()};
  options.privileged_only = true;
  const auto cwd = fs::current_path();
  fs::current_path(scratch.path());
  const auto result = install_package(VerifiedPackage{package, signature, *parse_semver("0.1.23")}, bundle, options);
  fs::current_path(cwd);

  if (is_root()) {
    const std::string recorded = testing::read_bytes(log);
    std::vector<std::string> args;
    for (std::size_t start = 0; start < recorded.size();) {
      const std::size_t end = recorded.find('\0', start);
      args.push_back(recorded.substr(start, end - start));
      start = end + 1;
    }
    ASSERT_EQ(args.size(), 5u);
    EXPECT_EQ(args[0], (bundle / bundle_executable).string());
    EXPECT_EQ(args[1], install_mode_option);
    EXPECT_EQ(args[2].find(temp.string() + "/.mivon-update-"), 0u) << args[2];
    EXPECT_EQ(args[3], signature);
    EXPECT_EQ(args[4], "0.1.23");
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(testing::read_bytes(bundle / bundle_executable), "#!/bin/sh\necho 0.1.23\n");
    EXPECT_EQ(not_roots_alone(bundle), std::vector<std::string>{});
  } else {
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().find("is not root's"), std::string::npos) << result.error();
    EXPECT_FALSE(fs::exists(log));
    EXPECT_TRUE(holds(bundle, old_tree));
  }
  EXPECT_EQ(ScratchFolder::names_in(bundle.parent_path()), std::vector<std::string>{"mivon"});
  // No command substitution ran, wherever its working folder was.
  for (const auto& entry : fs::recursive_directory_iterator(scratch.path())) {
    EXPECT_NE(entry.path().filename(), "PWNED") << entry.path();
  }
}

}  // namespace
}  // namespace mivon::updater
