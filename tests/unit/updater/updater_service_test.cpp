// The updater service against a real HTTPS release server on loopback: the check, signatures made
// by the real minisign tool, the install over a bundle on disk, and the transfer limits.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "http/client.h"
#include "support/loopback_servers.h"
#include "updater/minisign.h"
#include "updater/updater_service.h"
#include "unit/updater/install_tools.h"
#include "unit/updater/release_tools.h"

namespace mivon::updater {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::ScopedEnv;
using testing::ScratchFolder;

// Platform key written into both bundles, used as the manifest's platform entry and as the
// install's platform key, so the served package matches the bundle on disk.
constexpr char key_name[] = "linux-x86_64-tar";

// A release server with one key pair, a bundle on disk and settings that point at both.
class ReleaseServer : public ::testing::Test {
 public:
  // Called once per suite, before any fixture's client makes a request. Its result is ignored.
  static void SetUpTestSuite() { (void)http::initialize(); }

  // Members initialize in declaration order: scratch first, then the certificates written into it,
  // then the server that takes them.
  ReleaseServer()
      : certificates(testing::make_test_certificates(scratch.path(), "release")),
        server(certificates) {}

  void SetUp() override {
    // Settings trust only key, so anything signed with other_key must be refused.
    key = testing::make_minisign_key(scratch.path(), "publisher");
    other_key = testing::make_minisign_key(scratch.path(), "other");
    package = testing::make_tar_gz(testing::bundle_entries(key_name, "0.1.23"));
    // The bundle on disk reports 0.1.22, the same as running_version, while the served package
    // holds 0.1.23.
    testing::write_bundle(bundle, key_name, "0.1.22");
    std::filesystem::create_directories(temp);
    settings.running_version = *parse_semver("0.1.22");
    settings.public_key = key.setting();
    settings.platform_keys = {key_name, "linux-x86_64"};
    settings.bundle = bundle;
    settings.install.platform_key = key_name;
    // Records the request count and headers so tests can check Accept and User-Agent. It answers
    // with manifest_status, and only a 200 carries the body, so a 204 or 500 comes back empty.
    // manifest and manifest_status are read when a request arrives, so tests may change them
    // between checks.
    server.server().Get("/desktop/latest.json", [this](const httplib::Request& request, httplib::Response& response) {
      ++manifest_requests;
      manifest_accept = request.get_header_value("Accept");
      user_agent = request.get_header_value("User-Agent");
      response.status = manifest_status;
      if (manifest_status == 200) response.set_content(manifest, "application/json");
    });
    server.server().Get("/package.tar.gz", [this](const httplib::Request& request, httplib::Response& response) {
      ++package_requests;
      package_accept = request.get_header_value("Accept");
      response.set_content(package, "application/octet-stream");
    });
    server.start();
  }

  // Builds a manifest with one platform entry under key_name that points at this server's package.
  // For example, manifest_for("S") gives {"version": "0.1.23", "platforms": {"linux-x86_64-tar":
  // {"url": "<origin>/package.tar.gz", "signature": "S"}}}.
  std::string manifest_for(const std::string& signature, const std::string& version = "0.1.23") {
    return R"({"version": ")" + version + R"(", "platforms": {")" + key_name + R"(": {"url": ")" +
           server.origin() + R"(/package.tar.gz", "signature": ")" + signature + R"("}}})";
  }

  // Runs the two service steps in order. A failed check passes its error through, a check that
  // offers nothing becomes a failure, and only an offered release is downloaded and installed.
  Result<void> check_and_install() {
    const auto release = check_for_update(settings, server.origin() + "/desktop/latest.json");
    if (!release) return Error{release.error()};
    if (!*release) return fail("nothing offered");
    return download_and_install(settings, **release);
  }

  ScratchFolder scratch;
  testing::TestCertificates certificates;
  LoopbackServer server;
  testing::NoProxyFromEnvironment no_proxy;
  std::filesystem::path temp = scratch.path() / "tmp";
  std::filesystem::path bundle = scratch.path() / "opt" / "mivon";
  // SSL_CERT_FILE makes the client trust the test authority, so the loopback server's certificate
  // verifies. TMPDIR points temporary files at temp, which SetUp creates.
  ScopedEnv trust{"SSL_CERT_FILE", certificates.authority.string()};
  ScopedEnv tmpdir{"TMPDIR", temp.string()};
  testing::MinisignKey key, other_key;
  std::string package;
  UpdaterSettings settings;
  std::string manifest;
  int manifest_status = 200;
  // Atomic because the handlers increment them on the server's thread while the test thread reads
  // them.
  std::atomic<int> manifest_requests{0};
  std::atomic<int> package_requests{0};
  std::string manifest_accept, package_accept, user_agent;
};

TEST_F(ReleaseServer, ChecksDownloadsVerifiesAndInstalls) {
  // The trusted comment vouches for version 0.1.23, the same version the manifest names.
  manifest = manifest_for(testing::minisign(key, scratch.path(), package, "timestamp:1\tversion:0.1.23"));
  const auto installed = check_and_install();
  ASSERT_TRUE(installed.ok()) << installed.error();
  // The launcher script now echoes the new version, so the bundle's content was replaced by the
  // package's.
  EXPECT_EQ(testing::read_bytes(bundle / "bin" / "mivon-desktop"), "#!/bin/sh\necho 0.1.23\n");
  EXPECT_EQ(manifest_accept, "application/json");
  EXPECT_EQ(package_accept, "application/octet-stream");
  EXPECT_EQ(user_agent, updater_user_agent());
}

TEST_F(ReleaseServer, Status204OffersNothing) {
  // A 204 means no update: the check succeeds with an empty optional.
  manifest_status = 204;
  const auto release = check_for_update(settings, server.origin() + "/desktop/latest.json");
  ASSERT_TRUE(release.ok()) << release.error();
  EXPECT_FALSE(release->has_value());
}

TEST_F(ReleaseServer, OtherStatusesFail) {
  manifest_status = 500;
  EXPECT_FALSE(check_for_update(settings, server.origin() + "/desktop/latest.json").ok());
  // "x" is no valid signature, yet the check still offers the release. The install below fails
  // instead because its URL points at a path no handler serves.
  manifest = manifest_for("x");
  manifest_status = 200;
  auto release = check_for_update(settings, server.origin() + "/desktop/latest.json");
  ASSERT_TRUE(release.ok() && *release);
  (*release)->url = server.origin() + "/missing.tar.gz";
  // A snapshot of the bundle tree: a failed install must leave it exactly as it was.
  const auto before = testing::tree(bundle);
  EXPECT_FALSE(download_and_install(settings, **release).ok());
  EXPECT_EQ(testing::tree(bundle), before);
}

// A plain-http copy of the manifest and the package, and https addresses that redirect to them:
// neither the manifest nor the package may come over http, whoever sends the updater there.
TEST_F(ReleaseServer, NoRequestLeavesHttpsNotEvenThroughARedirect) {
  // Holds http copies of the manifest and package. plain_requests must stay zero for the whole
  // test.
  LoopbackServer plain;
  std::atomic<int> plain_requests{0};
  plain.server().Get(R"(/.*)", [&](const httplib::Request& request, httplib::Response& response) {
    ++plain_requests;
    response.set_content(request.path == "/package.tar.gz" ? package : manifest, "application/octet-stream");
  });
  plain.start();
  // Redirects to the same path on the plain server via the regex capture, so
  // /to-plain/package.tar.gz goes to <plain origin>/package.tar.gz.
  server.server().Get(R"(/to-plain(/.*))", [&](const httplib::Request& request, httplib::Response& response) {
    response.set_redirect(plain.origin() + request.matches[1].str());
  });
  const std::string signature = testing::minisign(key, scratch.path(), package, "timestamp:1\tversion:0.1.23");
  manifest = manifest_for(signature);

  // The check must fail rather than follow the redirect to http.
  EXPECT_FALSE(check_for_update(settings, server.origin() + "/to-plain/desktop/latest.json").ok());

  const auto release = check_for_update(settings, server.origin() + "/desktop/latest.json");
  ASSERT_TRUE(release.ok() && *release) << (release.ok() ? "nothing offered" : release.error());
  const auto before = testing::tree(bundle);
  // Two routes to http for the package: an https redirect and a direct http URL.
  for (const std::string& package_url :
       {server.origin() + "/to-plain/package.tar.gz", plain.origin() + "/package.tar.gz"}) {
    SCOPED_TRACE(package_url);
    // A copy for each URL, so the offered release stays intact for the final https install.
    Release offered = **release;
    offered.url = package_url;
    EXPECT_FALSE(download_and_install(settings, offered).ok());
    EXPECT_EQ(testing::tree(bundle), before);
  }
  EXPECT_EQ(plain_requests, 0);
  // The same release over https alone installs.
  const auto installed = download_and_install(settings, **release);
  EXPECT_TRUE(installed.ok()) << installed.error();
}

// A valid manifest padded with release notes to the limit and one byte past it, under the
// default limits.
TEST_F(ReleaseServer, AManifestPastOneMebibyteFailsTheAttempt) {
  // head and tail surround the notes, so the padding brings the body to exactly size bytes: for
  // 1048576, there are 1048576 − head.size() − tail.size() 'n' characters.
  const std::string head = R"({"version": "0.1.23", "notes": ")";
  const std::string tail = R"(", "url": "https://r.test/a.tgz", "signature": "S"})";
  const std::size_t limit = std::size_t{1} << 20;
  ASSERT_EQ(settings.limits.max_manifest_bytes, limit);
  for (const std::size_t size : {limit, limit + 1}) {
    SCOPED_TRACE(size);
    manifest = head + std::string(size - head.size() - tail.size(), 'n') + tail;
    ASSERT_EQ(manifest.size(), size);
    const auto release = check_for_update(settings, server.origin() + "/desktop/latest.json");
    if (size == limit) {
      ASSERT_TRUE(release.ok()) << release.error();
      ASSERT_TRUE(release->has_value());
      EXPECT_EQ((*release)->version, "0.1.23");
    } else {
      EXPECT_FALSE(release.ok());
    }
  }
  // Both bodies reached the server, so the second failure came from the response's size and not
  // from a refused request.
  EXPECT_EQ(manifest_requests, 2);
}

// Neither an http endpoint nor an ftp one may lead to a request: requests counts everything the
// plain server saw.
TEST(UpdaterEndpoint, AnHttpEndpointIsNeverRequested) {
  LoopbackServer plain;
  std::atomic<int> requests{0};
  plain.server().Get(".*", [&](const httplib::Request&, httplib::Response& response) {
    ++requests;
    response.set_content("{}", "application/json");
  });
  plain.start();
  // Stopping a server whose thread has not begun to listen never returns.
  while (!plain.server().is_running()) std::this_thread::sleep_for(1ms);
  testing::NoProxyFromEnvironment no_proxy;
  UpdaterSettings settings;
  settings.running_version = *parse_semver("0.1.22");
  EXPECT_FALSE(check_for_update(settings, plain.origin() + "/desktop/latest.json").ok());
  EXPECT_FALSE(check_for_update(settings, "ftp://" + plain.host() + "/x").ok());
  EXPECT_EQ(requests.load(), 0);
}

// name becomes the test's name, manifest_version is the version the manifest states, and accepted
// says whether check and install must succeed.
struct SignatureCase {
  const char* name;
  // Makes the manifest's signature; the package served is the fixture's unless changed.
  std::function<std::string(ReleaseServer&)> sign;
  std::string manifest_version;
  bool accepted;
};

class Signatures : public ReleaseServer, public ::testing::WithParamInterface<SignatureCase> {};

// On success the launcher must hold the new version. On failure the bundle tree must be unchanged.
TEST_P(Signatures, DecideTheInstall) {
  const SignatureCase& c = GetParam();
  manifest = manifest_for(c.sign(*this), c.manifest_version);
  const auto before = testing::tree(bundle);
  const auto result = check_and_install();
  EXPECT_EQ(result.ok(), c.accepted) << (result.ok() ? "" : result.error());
  if (c.accepted) {
    EXPECT_EQ(testing::read_bytes(bundle / "bin" / "mivon-desktop"), "#!/bin/sh\necho 0.1.23\n");
  } else {
    EXPECT_EQ(testing::tree(bundle), before);
  }
}

// Flips the lowest bit of the middle byte, so a signature made over the result no longer covers
// the package served. Expects a non-empty string.
std::string flipped(std::string bytes) {
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
  return bytes;
}

// The signature file's text edited line by line, then in base64 again.
std::string edited(const std::string& signature_base64, const std::string& from, const std::string& to) {
  std::string text(signature_base64.size(), '\0');
  std::size_t length = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(text.data()), text.size(), signature_base64.data(),
                    signature_base64.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
  text.resize(length);
  const std::size_t at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("nothing to edit");
  text.replace(at, from.size(), to);
  return testing::to_base64(text);
}

// These install: the prehashed and legacy forms, a version among other tab-separated fields that
// matches a v-prefixed manifest version, and no version field at all. These are refused: a changed
// package, another key, an edited trusted comment, a manifest version or build metadata other than
// the signed one, an unparsable version field, and text that is not base64.
INSTANTIATE_TEST_SUITE_P(
    Cases, Signatures,
    ::testing::Values(
        SignatureCase{"prehashed",
                      [](ReleaseServer& s) { return testing::minisign(s.key, s.scratch.path(), s.package, "version:0.1.23"); },
                      "0.1.23", true},
        SignatureCase{"legacy",
                      [](ReleaseServer& s) { return testing::minisign(s.key, s.scratch.path(), s.package, "version:0.1.23", true); },
                      "0.1.23", true},
        SignatureCase{"version_among_fields",
                      [](ReleaseServer& s) { return testing::minisign(s.key, s.scratch.path(), s.package, "timestamp:1\tfile:p\tversion:v0.1.23"); },
                      "v0.1.23", true},
        SignatureCase{"no_version_field",
                      [](ReleaseServer& s) { return testing::minisign(s.key, s.scratch.path(), s.package, "timestamp:1\tfile:p"); },
                      "0.1.23", true},
        SignatureCase{"flipped_byte_in_package",
                      [](ReleaseServer& s) { return testing::minisign(s.key, s.scratch.path(), flipped(s.package), "version:0.1.23"); },
                      "0.1.23", false},
        SignatureCase{"flipped_byte_legacy",
                      [](ReleaseServer& s) { return testing::minisign(s.key, s.scratch.path(), flipped(s.package), "version:0.1.23", true); },
                      "0.1.23", false},
        SignatureCase{"another_key",
                      [](ReleaseServer& s) { return testing::minisign(s.other_key, s.scratch.path(), s.package, "version:0.1.23"); },
                      "0.1.23", false},
        SignatureCase{"edited_trusted_comment",
                      [](ReleaseServer& s) { return edited(testing::minisign(s.key, s.scratch.path(), s.package, "version:0.1.24"), "version:0.1.24", "version:0.1.23"); },
                      "0.1.23", false},
        SignatureCase{"version_mismatch",
                      [](ReleaseServer& s) { return testing::minisign(s.key, s.scratch.path(), s.package, "version:0.1.23"); },
                      "0.1.24", false},
        SignatureCase{"build_metadata_mismatch",
                      [](ReleaseServer& s) { return testing::minisign(s.key, s.scratch.path(), s.package, "version:0.1.23"); },
                      "0.1.23+b.1", false},
        SignatureCase{"unparsable_version_field",
                      [](ReleaseServer& s) { return testing::minisign(s.key, s.scratch.path(), s.package, "version:latest"); },
                      "0.1.23", false},
        SignatureCase{"not_base64", [](ReleaseServer&) { return std::string("%%%"); }, "0.1.23", false}),
    [](const ::testing::TestParamInfo<SignatureCase>& param_info) { return std::string(param_info.param.name); });

// A validly signed package for another platform would be installed and announced, after which the
// program would no longer start.
TEST_F(ReleaseServer, AValidlySignedPackageForAnotherPlatformIsRefused) {
  package = testing::make_tar_gz(testing::bundle_entries("darwin-x86_64-app", "0.1.23"));
  // Top-level url and signature with no platforms object. The signature is valid, so only the
  // package's platform key, which differs from the bundle's, can stop the install.
  manifest = R"({"version": "0.1.23", "url": ")" + server.origin() + R"(/package.tar.gz", "signature": ")" +
             testing::minisign(key, scratch.path(), package, "version:0.1.23") + R"("})";
  const auto before = testing::tree(bundle);
  EXPECT_FALSE(check_and_install().ok());
  EXPECT_EQ(testing::tree(bundle), before);
}

TEST_F(ReleaseServer, WithoutABundleTheInstallFailsQuietly) {
  manifest = manifest_for(testing::minisign(key, scratch.path(), package, "version:0.1.23"));
  // No bundle to replace: the install must fail.
  settings.bundle.reset();
  EXPECT_FALSE(check_and_install().ok());
}

// An install that only the install mode could update (the user side stands for a user who cannot
// replace the bundle), and that the install mode would refuse: neither the package nor the
// administrator is asked for. The stand-in for the prompt counts its calls and declines.
struct InstallModeCase {
  const char* name;
  std::function<void(ReleaseServer&)> arrange;
  // A fragment that must appear in the error, both before the download and from install_package
  // directly.
  const char* says;  // empty: the install mode would take it, so the package comes and the prompt is asked
  bool needs_root = true;
};

class BeforeTheDownload : public ReleaseServer, public ::testing::WithParamInterface<InstallModeCase> {
 public:
  // Signed only after arrange has run, so a case can replace it first.
  std::string signed_comment = "timestamp:1\tversion:0.1.23";
  // Holds the bind mount of the mount-point case. As a fixture member it lasts until the fixture
  // is destroyed.
  std::optional<testing::Mount> mount;
};

TEST_P(BeforeTheDownload, TheInstallModesRulesDecide) {
  const InstallModeCase& c = GetParam();
  // Cases whose checks need a root-owned bundle are skipped for other users.
  if (c.needs_root && ::geteuid() != 0) {
    GTEST_SKIP() << "needs root: only a bundle of root's passes the install mode's checks";
  }
  // 0755 on the bundle's parent, the bundle and bin, so only the owner may write. A case may then
  // loosen one of them.
  for (const auto& folder : {bundle.parent_path(), bundle, bundle / "bin"}) {
    std::filesystem::permissions(folder, std::filesystem::perms(0755));
  }
  const auto prompt = scratch.path() / "prompt";
  // Each run appends "asked" to <prompt>.calls and exits 1, so the administrator always declines
  // and the file records every run.
  testing::write_bytes(prompt, "#!/bin/sh\necho asked >> \"$0.calls\"\nexit 1\n");
  std::filesystem::permissions(prompt, std::filesystem::perms(0755));
  settings.install.privileged_runner = {prompt.string()};
  settings.install.privileged_only = true;
  c.arrange(*this);
  // Signed after arrange, so a replaced signed_comment is what gets signed.
  const std::string signature = testing::minisign(key, scratch.path(), package, signed_comment);
  manifest = manifest_for(signature);
  const auto before = testing::tree(bundle);

  const auto result = check_and_install();
  ASSERT_FALSE(result.ok());
  const std::string says = c.says;
  // With says empty, the install mode accepts the bundle: the package is fetched once and the
  // prompt is run once and declines. Otherwise the refusal comes before any package request or
  // prompt, and the error names the reason.
  EXPECT_EQ(package_requests, says.empty() ? 1 : 0);
  EXPECT_EQ(testing::read_bytes(prompt.string() + ".calls"), says.empty() ? "asked\n" : "");
  if (!says.empty()) {
    EXPECT_NE(result.error().find(says), std::string::npos) << result.error();
  }
  EXPECT_EQ(testing::tree(bundle), before);

  // The same rules where the swap is refused only after the download.
  if (says.empty() || !settings.bundle) return;
  const auto installed =
      install_package(VerifiedPackage{package, signature, *parse_semver("0.1.23")}, bundle, settings.install);
  ASSERT_FALSE(installed.ok());
  EXPECT_NE(installed.error().find(says), std::string::npos) << installed.error();
  // Still empty, so the direct install refused before asking anyone.
  EXPECT_EQ(testing::read_bytes(prompt.string() + ".calls"), "");
  EXPECT_EQ(testing::tree(bundle), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BeforeTheDownload,
    ::testing::Values(
        InstallModeCase{"taken", [](ReleaseServer&) {}, ""},
        InstallModeCase{"shared_prefix", [](ReleaseServer& s) { s.settings.bundle.reset(); }, "bundle of its own", false},
        InstallModeCase{"bundle_not_roots",
                        [](ReleaseServer& s) {
                          const auto user = testing::unprivileged_user();
                          ASSERT_TRUE(user.has_value());
                          // lchown changes the bundle folder itself to an unprivileged user
                          // without following a link.
                          ASSERT_EQ(::lchown(s.bundle.c_str(), user->uid, user->gid), 0);
                        },
                        "is not root's"},
        InstallModeCase{"folder_above_writable_by_its_group",
                        [](ReleaseServer& s) {
                          // 0775 lets the parent's group write there, which the install mode
                          // refuses.
                          std::filesystem::permissions(s.bundle.parent_path(), std::filesystem::perms(0775));
                        },
                        "is writable by others than root"},
        // A system without pkexec: no administrator can be asked, whoever owns the bundle.
        InstallModeCase{"no_runner",
                        [](ReleaseServer& s) {
                          // A runner path where nothing exists, so no administrator can be asked.
                          s.settings.install.privileged_runner = {(s.scratch.path() / "no-pkexec").string()};
                        },
                        "to ask an administrator with", false},
        InstallModeCase{"bundle_is_a_mount_point",
                        [](ReleaseServer& s) {
                          auto& mount = static_cast<BeforeTheDownload&>(s).mount;
                          // Bind-mounts the bundle onto itself, making it a mount point without
                          // changing its contents.
                          mount.emplace(s.bundle, s.bundle);
                          ASSERT_TRUE(mount->mounted()) << mount->why();
                        },
                        "is a mount point"},
        InstallModeCase{"no_signed_version",
                        [](ReleaseServer& s) {
                          // A trusted comment with no version field.
                          static_cast<BeforeTheDownload&>(s).signed_comment = "timestamp:1";
                        },
                        "names no version"}),
    [](const ::testing::TestParamInfo<InstallModeCase>& param_info) { return std::string(param_info.param.name); });

// Servers that would hold the task or fill memory: one that stops sending, one with a body past
// the package limit, one with a manifest past the manifest limit.
TEST(TransferLimits, StallsAndOversizedBodiesFail) {
  (void)http::initialize();
  testing::NoProxyFromEnvironment no_proxy;
  ScratchFolder scratch;
  const auto certificates = testing::make_test_certificates(scratch.path(), "release");
  const ScopedEnv trust{"SSL_CERT_FILE", certificates.authority.string()};
  LoopbackServer server(certificates);
  std::atomic<bool> release{false};
  // Declares 1000 bytes and sends 3, then waits up to 600 × 50 ms = 30 s for release and ends the
  // body short.
  server.server().Get("/stall", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(1000, "application/octet-stream",
                                  [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    if (offset == 0) {
                                      sink.write("abc", 3);
                                      return true;
                                    }
                                    for (int i = 0; i < 600 && !release; ++i) std::this_thread::sleep_for(50ms);
                                    return false;
                                  });
  });
  // Past a lowered limit: 600 MiB past the default one over TLS took long enough on a loaded
  // machine for the server to give up writing, which cut the body short before the limit.
  const std::size_t package_limit = std::size_t{16} << 20;
  const std::size_t huge = std::size_t{64} << 20;
  server.server().Get("/huge", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(huge, "application/octet-stream",
                                  [=](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                    // Writes at most 1 MiB at a time and never past huge: at
                                    // offset huge − 100, it writes 100 bytes.
                                    static const std::string chunk(1 << 20, 'x');
                                    return sink.write(chunk.data(), std::min(length, std::min(chunk.size(), huge - offset)));
                                  });
  });
  server.start();

  UpdaterSettings settings;
  settings.running_version = *parse_semver("0.1.22");
  settings.public_key = testing::make_minisign_key(scratch.path(), "publisher").setting();
  // A 1 s stall limit, so the stalled transfer should fail after about a second.
  settings.limits.stall = 1s;
  // A bundle this process may replace itself: without one, nothing would be downloaded.
  settings.install.platform_key = key_name;
  settings.bundle = scratch.path() / "mivon";
  // Gives the service a bundle it may replace; without one, nothing would be downloaded.
  testing::write_bundle(*settings.bundle, key_name, "0.1.22");
  const auto started = std::chrono::steady_clock::now();
  const auto stalled = download_and_install(settings, Release{"0.1.23", "", {}, server.origin() + "/stall", "x"});
  EXPECT_FALSE(stalled.ok());
  // Well before the server would give up by itself after 30 seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  // Lets the waiting handler return so the server can shut down.
  release = true;

  // Pins the defaults: 512 MiB package, 1 MiB manifest, 60 s stall and 30 s connect.
  EXPECT_EQ(UpdaterSettings{}.limits.max_package_bytes, std::size_t{512} << 20);
  EXPECT_EQ(UpdaterSettings{}.limits.max_manifest_bytes, std::size_t{1} << 20);
  EXPECT_EQ(UpdaterSettings{}.limits.stall, 60s);
  EXPECT_EQ(UpdaterSettings{}.limits.connect, 30s);
  // Stall limit back to its default, so the long transfer is not cut off by a stall and only the
  // 16 MiB limit can end it, with an error that says "larger than".
  settings.limits.stall = UpdaterSettings{}.limits.stall;
  settings.limits.max_package_bytes = package_limit;
  const auto oversized = download_and_install(settings, Release{"0.1.23", "", {}, server.origin() + "/huge", "x"});
  ASSERT_FALSE(oversized.ok());
  EXPECT_NE(oversized.error().find("larger than"), std::string::npos) << oversized.error();
}

}  // namespace
}  // namespace mivon::updater
