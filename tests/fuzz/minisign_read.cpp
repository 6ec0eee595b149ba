// Public keys and signature files in the minisign format, as a release server or a build setting
// could hand them over: no crash; a key or signature that reads writes back to text that reads
// to the same fields; and no text ever verifies a package against a key whose secret half nobody
// here knows.
#include <sodium.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "updater/minisign.h"

namespace {

using mivon::updater::PublicKey;
using mivon::updater::Signature;

std::string base64(const std::uint8_t* bytes, std::size_t size) {
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

std::string key_text(const PublicKey& key) {
  std::vector<std::uint8_t> bytes = {'E', 'd'};
  bytes.insert(bytes.end(), key.key_id.begin(), key.key_id.end());
  bytes.insert(bytes.end(), key.key.begin(), key.key.end());
  return "untrusted comment: minisign public key\n" + base64(bytes.data(), bytes.size()) + "\n";
}

// Carriage returns before line feeds, so that a trusted comment ending in one reads back whole.
std::string signature_text(const Signature& signature) {
  std::vector<std::uint8_t> main = {'E', static_cast<std::uint8_t>(signature.prehashed ? 'D' : 'd')};
  main.insert(main.end(), signature.key_id.begin(), signature.key_id.end());
  main.insert(main.end(), signature.signature.begin(), signature.signature.end());
  return "untrusted comment: signature\r\n" + base64(main.data(), main.size()) +
         "\r\ntrusted comment: " + signature.trusted_comment + "\r\n" +
         base64(signature.global_signature.data(), signature.global_signature.size()) + "\r\n";
}

bool same(const Signature& a, const Signature& b) {
  return a.prehashed == b.prehashed && a.key_id == b.key_id && a.signature == b.signature &&
         a.trusted_comment == b.trusted_comment && a.global_signature == b.global_signature;
}

// A key made here from a random seed, with the key id the seed corpus uses, so that inputs reach
// the signature checks themselves.
PublicKey unknown_key() {
  if (sodium_init() < 0) std::abort();
  PublicKey key;
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret{};
  crypto_sign_keypair(key.key.data(), secret.data());
  sodium_memzero(secret.data(), secret.size());
  key.key_id = {'m', 'i', 'v', 'o', 'n', 'k', 'e', 'y'};
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const PublicKey key = unknown_key();
  static const mivon::SemVer version = *mivon::parse_semver("1.0.0");
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto parsed = mivon::updater::parse_public_key(text)) {
    const auto again = mivon::updater::parse_public_key(key_text(*parsed));
    if (!again || again->key_id != parsed->key_id || again->key != parsed->key) std::abort();
  }

  if (const auto signature = mivon::updater::parse_signature(text)) {
    const auto again = mivon::updater::parse_signature(signature_text(*signature));
    if (!again || !same(*again, *signature)) std::abort();
    (void)mivon::updater::signed_version(signature->trusted_comment);
  }
  (void)mivon::updater::signed_version(text);

  // The text as a manifest would carry it, and as given (already base64 or not).
  const std::string encoded = base64(data, size);
  for (const std::string_view carried : {std::string_view(encoded), text}) {
    if (mivon::updater::verify_package(key, carried, "package bytes", version)) std::abort();
  }
  return 0;
}
