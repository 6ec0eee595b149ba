// Installing packages over a bundle on disk: real tar.gz archives swapped in, archives that would
// write outside the new bundle or are no bundle of this platform refused with the old bundle
// untouched, and a refused administrator prompt.

#include <gtest/gtest.h>

#include <fstream>
#include <tuple>

#include "support/loopback_servers.h"
#include "updater/install.h"
#include "updater/mount_point.h"
#include "updater/platform_key.h"
#include "unit/updater/install_tools.h"
#include "unit/updater/release_tools.h"

namespace mivon::updater {
namespace {

using testing::ScratchFolder;
using testing::TarEntry;

constexpr char key[] = "linux-x86_64-tar";

// Leftover working folders would fill the temporary folder over many hourly attempts.
std::vector<std::string> working_folders(const std::filesystem::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(".mivon-update-")) found.push_back(entry.path());
  }
  return found;
}

// The package as the updater hands it on once its signature held; only the privileged step reads
// the signature.
Result<void> install(std::string_view archive, const std::filesystem::path& bundle, const InstallOptions& options) {
  return install_package(VerifiedPackage{archive, "", *parse_semver("0.1.23")}, bundle, options);
}

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(temp);
    testing::write_bundle(bundle, key, "0.1.22");
    options.platform_key = key;
  }
  ScratchFolder scratch;
  std::filesystem::path temp = scratch.path() / "tmp";
  testing::ScopedEnv tmpdir{"TMPDIR", temp.string()};
  std::filesystem::path bundle = scratch.path() / "opt" / "mivon";
  InstallOptions options;
};

TEST_F(Install, SwapsARealArchiveIn) {
  const auto result = install(testing::make_tar_gz(testing::bundle_entries(key, "0.1.23")),
                                      bundle, options);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(testing::tree(bundle),
            (std::vector<std::string>{"bin/", "bin/mivon-desktop = #!/bin/sh\necho 0.1.23\n", "lib/",
                                      "lib/libextra.so -> libextra.so.1",
                                      "lib/libextra.so.1 = library 0.1.23",
                                      std::string("mivon-bundle = ") + key + "\n"}));
  EXPECT_TRUE(std::filesystem::status(bundle / "bin" / "mivon-desktop").permissions() >=
              std::filesystem::perms::owner_exec);
  EXPECT_TRUE(working_folders(temp).empty());
  EXPECT_TRUE(is_bundle_for(bundle, key));
}

// Many systems keep the temporary folder on a tmpfs, never the bundle's file system; the swap must
// still be one rename.
TEST_F(Install, WithTheTemporaryFolderOnATmpfs) {
  const auto tmpfs = testing::scratch_on_tmpfs(bundle);
  if (!tmpfs) GTEST_SKIP() << "no tmpfs at /dev/shm apart from " << bundle;
  testing::ScopedEnv on_tmpfs("TMPDIR", tmpfs->path().string());
  const auto result = install(testing::make_tar_gz(testing::bundle_entries(key, "0.1.23")), bundle, options);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(testing::read_bytes(bundle / "bin" / "mivon-desktop"), "#!/bin/sh\necho 0.1.23\n");
  EXPECT_EQ(testing::ScratchFolder::names_in(bundle.parent_path()), std::vector<std::string>{"mivon"});
  EXPECT_TRUE(tmpfs->names().empty());
}

struct Refused {
  const char* name;
  std::vector<TarEntry> entries;
};

std::vector<TarEntry> with(std::vector<TarEntry> extra) {
  auto entries = testing::bundle_entries(key, "0.1.23");
  entries.insert(entries.end(), extra.begin(), extra.end());
  return entries;
}

std::vector<TarEntry> without(const std::string& path) {
  auto entries = testing::bundle_entries(key, "0.1.23");
  std::erase_if(entries, [&](const TarEntry& e) { return e.path == path; });
  return entries;
}

class RefusedArchive : public Install, public ::testing::WithParamInterface<Refused> {};

TEST_P(RefusedArchive, LeavesTheOldBundleUntouched) {
  const auto before = testing::tree(bundle);
  const auto outside_before = testing::tree(scratch.path() / "opt");
  const auto result = install(testing::make_tar_gz(GetParam().entries), bundle, options);
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(testing::tree(bundle), before);
  EXPECT_EQ(testing::tree(scratch.path() / "opt"), outside_before);
  EXPECT_FALSE(std::filesystem::exists(scratch.path() / "escaped"));
  EXPECT_FALSE(std::filesystem::exists(temp / "escaped"));
  EXPECT_TRUE(working_folders(temp).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedArchive,
    ::testing::Values(
        Refused{"dot_dot", with({{"mivon/../../../escaped", AE_IFREG, "x"}})},
        Refused{"dot_dot_inside", with({{"mivon/lib/../../escaped", AE_IFREG, "x"}})},
        Refused{"absolute", with({{"/tmp/escaped-absolute", AE_IFREG, "x"}})},
        Refused{"link_outside_then_through_it",
                with({{"mivon/out", AE_IFLNK, "../../.."}, {"mivon/out/escaped", AE_IFREG, "x"}})},
        Refused{"absolute_link", with({{"mivon/out", AE_IFLNK, "/etc"}})},
        // Each link stays inside on its own; through the first, the second leads out.
        Refused{"link_chain",
                with({{"mivon/lib/up", AE_IFLNK, ".."}, {"mivon/a", AE_IFLNK, "lib/up/.."}})},
        Refused{"device", with({{"mivon/null", AE_IFCHR, ""}})},
        Refused{"fifo", with({{"mivon/pipe", AE_IFIFO, ""}})},
        Refused{"another_platform",
                [] {
                  auto e = without("mivon/mivon-bundle");
                  e.push_back({"mivon/mivon-bundle", AE_IFREG, "darwin-x86_64-app\n"});
                  return e;
                }()},
        Refused{"no_marker", without("mivon/mivon-bundle")},
        Refused{"no_executable", without("mivon/bin/mivon-desktop")},
        Refused{"executable_is_a_link",
                [] {
                  auto e = without("mivon/bin/mivon-desktop");
                  e.push_back({"mivon/bin/mivon-desktop", AE_IFLNK, "../lib/libextra.so.1"});
                  return e;
                }()}),
    [](const ::testing::TestParamInfo<Refused>& param_info) { return std::string(param_info.param.name); });

TEST_F(Install, ADamagedArchiveLeavesTheOldBundleWhole) {
  const auto before = testing::tree(bundle);
  std::string archive = testing::make_tar_gz(with({{"mivon/big", AE_IFREG, std::string(1 << 20, 'x')}}));
  // Cut off mid-way: the first entries unpack, then the stream ends.
  archive.resize(archive.size() / 2);
  EXPECT_FALSE(install(archive, bundle, options).ok());
  EXPECT_FALSE(install("not an archive", bundle, options).ok());
  EXPECT_EQ(testing::tree(bundle), before);
  EXPECT_TRUE(working_folders(temp).empty());
}

TEST_F(Install, NoBundleNoInstall) {
  EXPECT_FALSE(install(testing::make_tar_gz(testing::bundle_entries(key, "0.1.23")),
                               scratch.path() / "missing", options)
                   .ok());
}

// The swap where the file system cannot exchange two folders in one step: the renames answer
// the given errors in turn (0 and further steps rename for real), and the old bundle is either
// replaced or whole, in place or, when even putting it back fails, where the failure says.
struct SwapCase {
  const char* name;
  std::vector<int> errors;
  std::vector<std::string> steps;  // "exchange" or "from -> to", paths below the scratch folder
  bool installed;
  bool old_bundle_kept_aside = false;
};

class Swap : public Install, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(Swap, ReplacesOrLeavesTheOldBundleWhole) {
  const auto before = testing::tree(bundle);
  std::vector<std::string> steps;
  std::size_t step = 0;
  const auto name = [&](const std::filesystem::path& path) {
    const auto relative = path.lexically_relative(scratch.path()).string();
    // The working folder's name is random.
    return relative.starts_with("tmp/.mivon-update-") ? "work/" + path.filename().string() : relative;
  };
  options.privileged_runner = {"/bin/false"};  // never a real administrator prompt
  options.rename = [&](const std::filesystem::path& from, const std::filesystem::path& to, bool exchange) {
    steps.push_back(exchange ? "exchange" : name(from) + " -> " + name(to));
    const auto& errors = GetParam().errors;
    const int error = step < errors.size() ? errors[step] : 0;
    ++step;
    return error != 0 ? error : system_rename(from, to, exchange);
  };
  const auto result = install(testing::make_tar_gz(testing::bundle_entries(key, "0.1.23")),
                                      bundle, options);
  EXPECT_EQ(steps, GetParam().steps);
  EXPECT_EQ(result.ok(), GetParam().installed) << (result ? "" : result.error());
  if (GetParam().installed) {
    EXPECT_EQ(testing::read_bytes(bundle / "bin" / "mivon-desktop"), "#!/bin/sh\necho 0.1.23\n");
    EXPECT_TRUE(working_folders(temp).empty());
  } else if (GetParam().old_bundle_kept_aside) {
    ASSERT_FALSE(result.ok());
    const std::string said = "the old bundle stays at ";
    const auto at = result.error().find(said);
    ASSERT_NE(at, std::string::npos) << result.error();
    EXPECT_EQ(testing::tree(result.error().substr(at + said.size())), before);
  } else {
    EXPECT_EQ(testing::tree(bundle), before);
    EXPECT_TRUE(working_folders(temp).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Swap,
    ::testing::Values(
        SwapCase{"exchange_unsupported", {EINVAL},
                 {"exchange", "opt/mivon -> work/old", "work/bundle -> opt/mivon"}, true},
        SwapCase{"exchanged", {}, {"exchange"}, true},
        SwapCase{"moving_aside_fails", {EINVAL, EIO}, {"exchange", "opt/mivon -> work/old"}, false},
        SwapCase{"moving_in_fails",
                 {EINVAL, 0, EIO},
                 {"exchange", "opt/mivon -> work/old", "work/bundle -> opt/mivon", "work/old -> opt/mivon"},
                 false},
        SwapCase{"putting_back_fails_too",
                 {EINVAL, 0, EIO, EIO},
                 {"exchange", "opt/mivon -> work/old", "work/bundle -> opt/mivon", "work/old -> opt/mivon"},
                 false, true},
        // Refused for permission: the privileged exchange, whose prompt is refused here.
        SwapCase{"exchange_refused", {EACCES}, {"exchange"}, false},
        SwapCase{"moving_aside_refused", {EINVAL, EPERM}, {"exchange", "opt/mivon -> work/old"}, false}),
    [](const ::testing::TestParamInfo<SwapCase>& param_info) { return std::string(param_info.param.name); });

TEST(PrivilegedInstall, ARefusedPromptLeavesTheBundle) {
  ScratchFolder scratch;
  const auto bundle = scratch.path() / "opt" / "mivon";
  testing::write_bundle(bundle, key, "0.1.22");
  testing::ScopedEnv tmpdir("TMPDIR", scratch.path().string());
  const auto before = testing::tree(bundle);
  InstallOptions options;
  options.platform_key = key;
  options.privileged_runner = {"/bin/false"};
  options.privileged_only = true;
  EXPECT_FALSE(install(testing::make_tar_gz(testing::bundle_entries(key, "0.1.23")),
                               bundle, options)
                   .ok());
  EXPECT_EQ(testing::tree(bundle), before);
  EXPECT_TRUE(working_folders(scratch.path()).empty());
}

// Whether a user without rights may swap a new bundle in by itself, asked of folders of the user's
// and of root's, and whether the system lets the user move the bundle into a folder of its own, as
// the swap does; where it may not, only the install mode could. Root always may.
struct ReplaceCase {
  const char* name;
  bool folder_users;  // the folder above the bundle is the user's, else root's
  mode_t folder_mode;
  bool bundle_users;
  mode_t bundle_mode;
  bool replaces;
};

class ReplaceItself : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceItself, OnlyWhereTheUserMayMoveTheBundle) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: folders of root's and of another user";
  const auto user = testing::unprivileged_user();
  if (!user) GTEST_SKIP() << "no user nobody to ask as";
  const ReplaceCase& c = GetParam();
  ScratchFolder scratch;
  std::filesystem::permissions(scratch.path(), std::filesystem::perms(0755));
  const auto folder = scratch.path() / "opt";
  const auto bundle = folder / "mivon";
  testing::write_bundle(bundle, key, "0.1.22");
  for (const auto& [path, users, mode] : {std::tuple{folder, c.folder_users, c.folder_mode},
                                          std::tuple{bundle, c.bundle_users, c.bundle_mode}}) {
    ASSERT_EQ(::chown(path.c_str(), users ? user->uid : 0, users ? user->gid : 0), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  }
  const auto own = scratch.path() / "own";
  std::filesystem::create_directory(own);
  ASSERT_EQ(::chown(own.c_str(), user->uid, user->gid), 0);
  const int asked = testing::run_in_child(user, [&] {
    const bool predicted = can_replace_itself(bundle);
    const bool moved = ::rename(bundle.c_str(), (own / "moved").c_str()) == 0;
    if (moved && ::rename((own / "moved").c_str(), bundle.c_str()) != 0) return 100;
    return (predicted ? 1 : 0) + (moved ? 2 : 0);
  });
  EXPECT_EQ(asked, c.replaces ? 3 : 0) << "1: predicted, 2: moved";
  EXPECT_TRUE(can_replace_itself(bundle));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceItself,
    ::testing::Values(ReplaceCase{"own_bundle_in_own_folder", true, 0755, true, 0755, true},
                      // An install of the user's in /opt: the user cannot move it out, nor root's
                      // install mode take it.
                      ReplaceCase{"own_bundle_in_roots_folder", false, 0755, true, 0755, false},
                      ReplaceCase{"roots_bundle_in_own_folder", true, 0755, false, 0755, false},
                      ReplaceCase{"own_bundle_without_write_access", true, 0755, true, 0555, false},
                      ReplaceCase{"own_bundle_in_a_sticky_folder_of_all", false, 01777, true, 0755, true},
                      ReplaceCase{"others_bundle_in_a_sticky_folder_of_all", false, 01777, false, 0777, false}),
    [](const ::testing::TestParamInfo<ReplaceCase>& param_info) { return std::string(param_info.param.name); });

// A bundle that is the root of a mount cannot be renamed, so no swap could ever put a new one in
// its place: a volume of its own and a bind mount, also one within the same file system, are told
// from plain folders, and no update is taken for them, by the user side or the install mode.
class MountedBundle : public ::testing::TestWithParam<bool> {};

TEST_P(MountedBundle, TakesNoUpdate) {
  const bool bind = GetParam();
  ScratchFolder scratch;
  const auto bundle = scratch.path() / "opt" / "mivon";
  testing::write_bundle(bundle, key, "0.1.22");
  InstallOptions options;
  options.platform_key = key;
  EXPECT_FALSE(is_mount_point(bundle));
  EXPECT_TRUE(check_bundle_installable(bundle, options).ok());

  const testing::Mount mount(bind ? bundle : std::filesystem::path(), bundle);
  if (!mount.mounted()) GTEST_SKIP() << mount.why();
  if (!bind) testing::write_bundle(bundle, key, "0.1.22");
  EXPECT_TRUE(is_mount_point(bundle));
  EXPECT_FALSE(is_mount_point(bundle / "bin"));
  EXPECT_FALSE(is_mount_point(bundle.parent_path()));
  // What the check spares: the swap's rename fails.
  EXPECT_NE(::rename(bundle.c_str(), (scratch.path() / "moved").c_str()), 0);
  EXPECT_EQ(errno, EBUSY);
  for (const bool privileged : {false, true}) {
    options.privileged_only = privileged;
    options.privileged_runner = {"/bin/true"};
    for (const auto& refused : {check_bundle_installable(bundle, options), check_installable(bundle, "", options)}) {
      ASSERT_FALSE(refused.ok()) << "privileged: " << privileged;
      EXPECT_NE(refused.error().find("is a mount point"), std::string::npos) << refused.error();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, MountedBundle, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& param_info) {
                           return std::string(param_info.param ? "bind_mount_within_its_file_system" : "volume_of_its_own");
                         });

TEST(PlatformKeys, ComputedFromSystemArchitectureAndBundleKind) {
  EXPECT_EQ(platform_keys({"linux", "x86_64", "tar"}),
            (std::vector<std::string>{"linux-x86_64-tar", "linux-x86_64"}));
  EXPECT_EQ(platform_keys({"darwin", "x86_64", "app"}),
            (std::vector<std::string>{"darwin-x86_64-app", "darwin-x86_64"}));
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(platform_keys(this_build_platform()).front(), "linux-x86_64-tar");
#endif
}

TEST(FindBundle, OnlyAnExecutableAtItsPlaceInAMarkedBundle) {
  ScratchFolder scratch;
  const auto bundle = scratch.path() / "mivon";
  testing::write_bundle(bundle, key, "0.1.22");
  EXPECT_EQ(find_bundle(bundle / "bin" / "mivon-desktop", key), std::filesystem::canonical(bundle));
  EXPECT_EQ(find_bundle(bundle / "bin" / "mivon-desktop", "darwin-x86_64-app"), std::nullopt);
  EXPECT_EQ(find_bundle(scratch.path() / "build" / "mivon-desktop", key), std::nullopt);
}

// An install into a prefix shared with other things (~/.local, where the program's own data lies
// too, or /usr/local) is no bundle: an update would replace the whole prefix. Each case adds
// entries to an install's layout.
struct LayoutCase {
  const char* name;
  std::vector<std::string> extra;  // a trailing "/" makes a folder
  bool bundle;
};

class BundleLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(BundleLayout, OnlyAFolderOfItsOwn) {
  ScratchFolder scratch;
  const auto prefix = scratch.path() / "prefix";
  testing::write_bundle(prefix, key, "0.1.22");
  std::vector<std::string> layout = {"share/applications/app.mivon.desktop.desktop",
                                     "share/applications/mimeinfo.cache",
                                     "share/icons/hicolor/16x16/apps/app.mivon.desktop.png"};
  layout.insert(layout.end(), GetParam().extra.begin(), GetParam().extra.end());
  for (const auto& path : layout) {
    if (path.ends_with("/")) {
      std::filesystem::create_directories(prefix / path);
    } else {
      std::filesystem::create_directories((prefix / path).parent_path());
      testing::write_bytes(prefix / path, "x");
    }
  }
  const auto found = find_bundle(prefix / "bin" / "mivon-desktop", key);
  EXPECT_EQ(found.has_value(), GetParam().bundle);
  EXPECT_EQ(holds_only_the_program(prefix), GetParam().bundle);
  const auto before = testing::tree(prefix);
  InstallOptions options;
  options.platform_key = key;
  options.privileged_runner = {"/bin/false"};
  testing::ScopedEnv tmpdir("TMPDIR", scratch.path().string());
  const auto installed = install(testing::make_tar_gz(testing::bundle_entries(key, "0.1.23")), prefix, options);
  EXPECT_EQ(installed.ok(), GetParam().bundle);
  if (!GetParam().bundle) {
    EXPECT_EQ(testing::tree(prefix), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BundleLayout,
    ::testing::Values(LayoutCase{"install", {}, true},
                      LayoutCase{"data_folder_of_the_program", {"share/app.mivon.desktop/workspaces.json"}, false},
                      LayoutCase{"other_program", {"bin/other"}, false},
                      LayoutCase{"library_folder", {"lib/"}, false},
                      LayoutCase{"other_desktop_file", {"share/applications/other.desktop"}, false},
                      LayoutCase{"other_icon_theme", {"share/icons/Adwaita/"}, false},
                      LayoutCase{"manual_pages", {"share/man/"}, false}),
    [](const ::testing::TestParamInfo<LayoutCase>& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace mivon::updater
