/*
 * Checks the embedded start-page assets, the policy completion built on them, the application
 * context and the drawn window icon. Each asset is compared byte for byte with its file under
 * MIVON_SOURCE_DIR. The script is compared only after its placeholder has been replaced with the
 * configured example host, because that is how it gets embedded. The table's script hash is
 * recomputed with sha256sum and libsodium's base64, and the policy test then reuses that hash. The
 * context test builds the configuration on its thread and checks its values, including a decoded
 * updater public key.
 */
#include <gtest/gtest.h>

#include <sodium.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "config/app_context.h"
#include "config/config_values.h"

namespace mivon::config {
namespace {

// Reads the file in binary. If the file cannot be opened, rdbuf() supplies no characters and the
// result is an empty string, so the test that uses it fails on the comparison instead of throwing.
std::string read_source_file(const std::string& relative) {
  std::ifstream in(std::string(MIVON_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The start page's script as the build embeds it: its placeholder holds the configured host.
std::string embedded_script_source() {
  std::string script = read_source_file("start_page/assets/index-uK3fECbm.js");
  const std::string placeholder = "@MIVON_EXAMPLE_HOST@";
  // If the placeholder is missing, a readable message is returned in place of the script, and it
  // appears as the expected value in the failing comparison.
  const std::size_t at = script.find(placeholder);
  if (at == std::string::npos) return "the script has no placeholder for the example host";
  // Only the first occurrence is replaced, so any second placeholder would still be caught by the
  // "@MIVON_" check in FilesRoundTripFromBrotli.
  return script.replace(at, placeholder.size(), values::example_host);
}

// SHA-256 from coreutils, so the build-time hash is checked against an independent tool.
std::string hash_source_by_sha256sum(const std::string& bytes) {
  // mkstemp fills in the XXXXXX in place and creates the file. The descriptor is closed at once
  // because the bytes are written through an ofstream.
  char path[] = "/tmp/mivon-asset-XXXXXX";
  const int fd = mkstemp(path);
  // Every failure returns an empty string, which can never equal the 53-character table entry.
  if (fd < 0) return {};
  close(fd);
  std::ofstream(path, std::ios::binary) << bytes;
  const std::string command = "sha256sum '" + std::string(path) + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  // The buffer is zero-filled and one byte longer than the 64 hex digits of a SHA-256 digest.
  // sha256sum prints the digest before the file name, so reading exactly 64 bytes takes only the
  // digest.
  char hex[65] = {};
  const std::size_t got = fread(hex, 1, 64, pipe);
  pclose(pipe);
  std::remove(path);
  if (got != 64) return {};
  unsigned char digest[32];
  // The 64 hex digits become 32 raw bytes, and 32 bytes encode to 44 padded base64 characters.
  // With the quotes and "sha256-" this gives 2 + 7 + 44 = 53, the length checked in
  // ScriptHashSourceIsTheScriptsSha256.
  sodium_hex2bin(digest, sizeof digest, hex, 64, nullptr, nullptr, nullptr);
  char b64[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

// Each listed asset must decompress to its source text, keep no "@MIVON_" placeholder, and be
// stored in fewer bytes than it decompresses to.
TEST(AssetTable, FilesRoundTripFromBrotli) {
  const AssetTable table = embedded_asset_table();
  const struct {
    const char* path;
    std::string source;
  } files[] = {
      {"/index.html", read_source_file("start_page/index.html")},
      {"/assets/index-uK3fECbm.js", embedded_script_source()},
      {"/assets/index-CjAZJ4wX.css", read_source_file("start_page/assets/index-CjAZJ4wX.css")},
  };
  // The sizes match and every listed path is found, so the table holds exactly these three files.
  EXPECT_EQ(table.files.size(), std::size(files));
  for (const auto& file : files) {
    const auto bytes = read_asset(table, file.path);
    ASSERT_TRUE(bytes.has_value()) << file.path;
    EXPECT_EQ(*bytes, file.source) << file.path;
    EXPECT_EQ(bytes->find("@MIVON_"), std::string::npos) << file.path;
    // at() throws for a path that is not a key, and gtest reports the throw as a failure.
    EXPECT_LT(table.files.at(file.path).compressed.size(), bytes->size()) << file.path;
  }
}

// Lookup does no normalising. A relative path, a trailing slash, a change of case, a bare folder,
// a ".." step and a doubled slash all miss.
TEST(AssetTable, LookupIsByExactPath) {
  const AssetTable table = embedded_asset_table();
  for (const char* path : {"index.html", "/index.html/", "/INDEX.HTML", "/", "/assets/",
                           "/assets/../index.html", "//index.html"}) {
    EXPECT_FALSE(read_asset(table, path).has_value()) << path;
  }
}

TEST(AssetTable, ScriptHashSourceIsTheScriptsSha256) {
  const AssetTable table = embedded_asset_table();
  // There must be exactly one script hash. The inline-hash list for /index.html must be present
  // but empty.
  ASSERT_EQ(table.script_hashes.size(), 1u);
  EXPECT_EQ(table.script_hashes[0].size(), 53u);
  EXPECT_EQ(table.script_hashes[0], hash_source_by_sha256sum(embedded_script_source()));
  EXPECT_EQ(table.inline_script_hashes.at("/index.html"), std::vector<std::string>{});
}

TEST(AssetTable, PolicyCompletion) {
  const AssetTable table = embedded_asset_table();
  const std::string policy =
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost";
  const std::string& hash = table.script_hashes[0];

  // Only the script-src directive gains the hash, appended after its existing sources. Every other
  // directive is kept in order and unchanged.
  EXPECT_EQ(policy_for_asset(table, policy, "/index.html"),
            "default-src 'self'; script-src 'self' " + hash +
                "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
                "connect-src 'self' ipc: http://ipc.localhost");
  // Only the table's HTML files carry the policy.
  EXPECT_EQ(policy_for_asset(table, policy, "/assets/index-uK3fECbm.js"), std::nullopt);
  // An HTML path that is not in the table gets no policy either.
  EXPECT_EQ(policy_for_asset(table, policy, "/other.html"), std::nullopt);
  // A policy without script sources gets the directive.
  EXPECT_EQ(policy_for_asset(table, "default-src 'none'", "/index.html"),
            "default-src 'none'; script-src " + hash);
}

TEST(AppContext, BuiltOnTheContextThread) {
  auto context = build_context_on_thread(embedded_asset_table());
  ASSERT_TRUE(context.ok()) << context.error();
  const Configuration& c = context->config;
  EXPECT_EQ(c.product_name, "Mivon");
  EXPECT_EQ(c.version, "0.1.22");
  // This pins the configured policy's length in characters rather than its text.
  EXPECT_EQ(c.security.content_security_policy.size(), 139u);
  EXPECT_EQ(c.build.development_server.href(), "http://localhost:5191/");
  EXPECT_EQ(json::write_compact(c.services["deep-link"]), R"({"desktop":{"schemes":["mivon"]}})");
  const json::Value& updater = c.services["updater"];
  EXPECT_EQ(updater["endpoints"], json::Value::array());
  EXPECT_EQ(updater["windows"]["installMode"], "passive");

  // The public key is a base64 minisign public-key file: a comment line and the key line.
  const std::string pubkey = updater["pubkey"].get<std::string>();
  // 152 base64 characters decode to at most 152 / 4 * 3 = 114 bytes, so a buffer of the encoded
  // length is always big enough. The real length comes back in decoded_size.
  EXPECT_EQ(pubkey.size(), 152u);
  std::string decoded(pubkey.size(), '\0');
  std::size_t decoded_size = 0;
  ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(),
                              pubkey.data(), pubkey.size(), nullptr, &decoded_size, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  decoded.resize(decoded_size);
  EXPECT_TRUE(decoded.starts_with("untrusted comment: minisign public key ")) << decoded;
  // Checks the first two characters of the line after the comment line, which is the key line.
  EXPECT_EQ(decoded.substr(decoded.find('\n') + 1).substr(0, 2), "RW");

  EXPECT_EQ(context->package.name, "Mivon");
  EXPECT_EQ(to_string(context->package.version), "0.1.22");
  EXPECT_EQ(context->package.description, "Mivon for macOS, Windows and Linux");
  EXPECT_EQ(context->package.package_name, "mivon-desktop");
  // The context keeps a pointer to the asset table it was built from, and the test checks that
  // pointer is set and holds the three files.
  ASSERT_NE(context->assets, nullptr);
  EXPECT_EQ(context->assets->files.size(), 3u);
}

// The icon is 32 by 32 RGBA, so pixel (x, y) starts at byte (y * 32 + x) * 4. For example, (5, 16)
// starts at (512 + 5) * 4 = 2068.
TEST(WindowIcon, ShowsTheMarkOnATransparentMargin) {
  const WindowIcon icon = draw_window_icon();
  const auto pixel = [&](int x, int y) {
    const auto at = static_cast<std::size_t>((y * 32 + x) * 4);
    return std::array<int, 4>{icon.rgba[at], icon.rgba[at + 1], icon.rgba[at + 2], icon.rgba[at + 3]};
  };
  // Rows 0, 2 and 29 and columns 0, 29 and 31 must be fully transparent all along their length.
  for (int i = 0; i < 32; ++i) {
    for (const auto& [x, y] : {std::pair{i, 0}, {i, 2}, {0, i}, {31, i}, {i, 29}, {29, i}}) {
      EXPECT_EQ(pixel(x, y)[3], 0) << x << "," << y;
    }
  }
  EXPECT_LT(pixel(3, 3)[3], 255);  // rounded corner
  EXPECT_EQ(pixel(5, 16), (std::array<int, 4>{255, 255, 255, 255}));  // white square
  EXPECT_EQ(pixel(16, 16), (std::array<int, 4>{0x1f, 0x24, 0x30, 255}));  // dark star centre
  EXPECT_LT(pixel(16, 10)[0], 128);  // a point of the star
  EXPECT_LT(pixel(22, 16)[0], 128);
  EXPECT_EQ(pixel(10, 10), (std::array<int, 4>{255, 255, 255, 255}));  // between the points
}

}  // namespace
}  // namespace mivon::config
