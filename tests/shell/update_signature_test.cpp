/*
 * Creates Ed25519 keys, writes public key and signature files in minisign's layout, and feeds them
 * to the update checks. An update passes through three stages here: the signature over the
 * package, the trusted comment that names version and system, and the comparison with the release
 * manifest and the running version. Other tests cover version order, manifest parsing, the
 * Wycheproof vectors, and putting the new executable in place on disk. Those last tests work in
 * temporary directories that carry the process id and are removed at the end.
 */
#include "shell/update_signature.hpp"
#include "shell/plugins/updater.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/encoding.hpp"

namespace velmor {
namespace {

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

std::string error_of(const std::expected<void, std::string>& r) { return r ? "" : r.error(); }

// A signing key of our own and the minisign files it makes, as a release script would.
struct Signer {
  // Owned by the Signer and freed in its destructor, so pass a Signer by reference; a copy would
  // free the same key twice.
  EVP_PKEY* key = nullptr;
  // Written in this order into both files. The comment line of the public file shows the same
  // eight bytes reversed, as 0807060504030201.
  Bytes key_id = {1, 2, 3, 4, 5, 6, 7, 8};
  Signer() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &key);
    EVP_PKEY_CTX_free(ctx);
  }
  ~Signer() { EVP_PKEY_free(key); }

  Bytes sign(std::span<const std::uint8_t> message) const {
    Bytes sig(64);
    std::size_t length = sig.size();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Ed25519 takes no separate digest, so the digest argument is null and the whole message goes
    // through one EVP_DigestSign call rather than through updates. The signature is 64 bytes long.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
    EVP_DigestSign(ctx, sig.data(), &length, message.data(), message.size());
    EVP_MD_CTX_free(ctx);
    return sig;
  }

  std::string public_file() const {
    Bytes pk(32);
    std::size_t length = pk.size();
    EVP_PKEY_get_raw_public_key(key, pk.data(), &length);
    // The decoded line is 42 bytes: the tag "Ed", 8 bytes of key id and 32 bytes of key. It is
    // base64 inside the text, and the whole text is then base64 encoded once more, so a reader has
    // to decode twice.
    Bytes line = bytes("Ed");
    line.insert(line.end(), key_id.begin(), key_id.end());
    line.insert(line.end(), pk.begin(), pk.end());
    std::string text = "untrusted comment: minisign public key: 0807060504030201\n" + base64_encode(line) + "\n";
    return base64_encode(bytes(text));
  }

  std::string signature_file(std::span<const std::uint8_t> package, bool prehashed = false,
                             std::string comment = "timestamp:1 file:velmor") const {
    Bytes signed_part(package.begin(), package.end());
    // In the pre-hashed form the signature covers the 64-byte BLAKE2b digest of the package
    // instead of the package itself. The tag "ED" instead of "Ed" tells the verifier which of the
    // two was signed.
    if (prehashed) {
      unsigned char digest[64];
      unsigned int n = 0;
      EVP_Digest(package.data(), package.size(), digest, &n, EVP_blake2b512(), nullptr);
      signed_part.assign(digest, digest + n);
    }
    Bytes sig = sign(signed_part);
    Bytes line = bytes(prehashed ? "ED" : "Ed");
    line.insert(line.end(), key_id.begin(), key_id.end());
    line.insert(line.end(), sig.begin(), sig.end());
    // The second signature covers the first signature followed by the comment text. That ties the
    // comment to this one package signature: neither can be exchanged alone without the last line
    // failing to verify.
    Bytes global_message = sig;
    global_message.insert(global_message.end(), comment.begin(), comment.end());
    std::string text = "untrusted comment: signature from minisign secret key\n" + base64_encode(line) +
                       "\ntrusted comment: " + comment + "\n" + base64_encode(sign(global_message)) + "\n";
    return base64_encode(bytes(text));
  }
};

TEST(UpdateSignature, OnlyAPackageSignedByTheBuiltInKeyVerifies) {
  Signer ours, theirs;
  // A different id lets the verifier tell a foreign key from a damaged signature, which have
  // separate messages. Further down the ids are made equal, so that only the signature itself can
  // give the difference away.
  theirs.key_id = {9, 9, 9, 9, 9, 9, 9, 9};
  Bytes package = bytes("new velmor executable");
  Bytes other = bytes("new velmor executable!");
  std::string key = ours.public_file();

  EXPECT_TRUE(verify_update_signature(key, ours.signature_file(package), package));
  EXPECT_TRUE(verify_update_signature(key, ours.signature_file(package, true), package));

  struct Case { const char* what; std::string signature; const Bytes* package; const char* error; };
  std::string forged_comment = [&] {
    // A valid package signature whose trusted comment was changed afterwards.
    auto text = base64_decode(ours.signature_file(package)).value();
    std::string s(text.begin(), text.end());
    // The replacement is 11 characters long like the text it replaces, and the package signature
    // is untouched, so only the signature over the comment can fail.
    s.replace(s.find("file:velmor"), 11, "file:ev1lxx");
    return base64_encode(bytes(s));
  }();
  const Case cases[] = {
      {"tampered package", ours.signature_file(package), &other, "The update's signature does not verify"},
      {"pre-hashed, tampered", ours.signature_file(package, true), &other, "The update's signature does not verify"},
      {"changed trusted comment", forged_comment, &package, "The update's signature does not verify"},
      {"another key id", theirs.signature_file(package), &package, "The update was signed with another key"},
      {"not base64", "%%%", &package, "The update signature is not base64"},
      {"too short", base64_encode(bytes("untrusted comment: x\nAAAA\n")), &package, "The update signature is damaged"},
  };
  for (const auto& c : cases) {
    auto result = verify_update_signature(key, c.signature, *c.package);
    // Asserted before error() is read, since an expected that holds a value has no error to give.
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
  }
  // The same key id with another key's signature.
  theirs.key_id = ours.key_id;
  EXPECT_EQ(verify_update_signature(key, theirs.signature_file(package), package).error(),
            "The update's signature does not verify");
}

TEST(UpdateSignature, Ed25519AgreesWithTheWycheproofVectors) {
  std::ifstream in(std::string(VELMOR_SOURCE_DIR) + "/tests/vectors/wycheproof-ed25519_test.json");
  // The vectors are optional: without the file the test is reported as skipped, not as passed.
  if (!in) GTEST_SKIP() << "no Wycheproof Ed25519 file";
  std::stringstream text;
  text << in.rdbuf();
  Json all = Json::parse(text.str());
  int checked = 0;
  for (const auto& group : all["testGroups"]) {
    Bytes pk = *hex_decode(group["publicKey"]["pk"].get<std::string>());
    for (const auto& t : group["tests"]) {
      Bytes msg = *hex_decode(t["msg"].get<std::string>());
      // Kept as an optional because a signature that cannot be decoded counts as rejected. The key
      // and the message are dereferenced at once, so they must be proper hex in every vector.
      auto sig = hex_decode(t["sig"].get<std::string>());
      // Any result other than "valid" means that the signature has to be refused.
      bool expected = t["result"] == "valid";
      bool got = sig && ed25519_verify(pk, *sig, msg);
      EXPECT_EQ(got, expected) << "tcId " << t["tcId"];
      ++checked;
    }
  }
  // Keeps a file with empty or few groups from passing with next to nothing compared.
  EXPECT_GT(checked, 100);
}

TEST(ReleaseManifest, VersionsAndPlatformEntries) {
  struct V { const char* a; const char* b; std::optional<int> order; };
  // Parts compare as numbers, so 0.1.10 comes after 0.1.9 although it sorts before it as text. A
  // pre-release ranks below its release, build metadata does not count, and a leading v is
  // accepted. Two parts or letters give no order at all, which is different from 0 for equal.
  for (auto v : {V{"0.1.9", "0.1.8", 1}, V{"0.1.8", "0.1.8", 0}, V{"0.1.10", "0.1.9", 1}, V{"1.0.0", "0.99.99", 1},
                 V{"0.2.0-beta.1", "0.2.0", -1}, V{"v0.2.0", "0.1.8", 1}, V{"0.2.0+build5", "0.2.0", 0},
                 V{"0.2", "0.1.8", std::nullopt}, V{"x.y.z", "0.1.8", std::nullopt}}) {
    EXPECT_EQ(compare_versions(v.a, v.b), v.order) << v.a << " vs " << v.b;
  }
  auto ok = parse_release_manifest(
      R"({"version":"0.2.0","notes":"n","pub_date":"2026-12-01T00:00:00Z","platforms":{"linux-x86_64":{"url":"https://u/p","signature":"s"}}})");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->url, "https://u/p");
  // The manifest is well formed but lists another platform only, and that has its own message,
  // apart from the one for damaged JSON.
  EXPECT_EQ(parse_release_manifest(R"({"version":"0.2.0","platforms":{"darwin-x86_64":{"url":"u","signature":"s"}}})").error(),
            "The release has no package for this system");
  EXPECT_EQ(parse_release_manifest("not json").error(), "The release manifest is damaged: it is not JSON");
}

TEST(ReleaseManifest, OnlyASignedNewerReleaseForThisSystemIsAccepted) {
  Signer signer;
  std::string key = signer.public_file();
  Bytes package = bytes("velmor 0.2.0");
  ReleaseManifest manifest{.version = "0.2.0"};
  // A null error marks a comment that has to be accepted.
  struct Case { const char* comment; const char* error; };
  const Case cases[] = {
      {"timestamp:1\tfile:velmor-0.2.0\tversion:0.2.0\tplatform:linux-x86_64", nullptr},
      {"version:0.2.0 platform:linux-x86_64", nullptr},
      // An older genuine release served under a newer manifest version.
      {"timestamp:1\tversion:0.1.7\tplatform:linux-x86_64", "The update's signed version differs from the release manifest"},
      {"version:0.2.0\tplatform:darwin-aarch64", "The update is signed for another system"},
      {"timestamp:1\tfile:velmor", "The update's signature does not name its version and system"},
      {"version:0.2.0\tversion:0.1.7\tplatform:linux-x86_64", "The update's signature does not name its version and system"},
      {"myversion:0.2.0\tplatform:linux-x86_64", "The update's signature does not name its version and system"},
  };
  for (const auto& c : cases) {
    std::string signature = signer.signature_file(package, false, c.comment);
    manifest.signature = signature;
    // Each comment here is properly signed, so this step succeeds even for the rows with an error.
    // It returns the trusted comment, and the refusal comes only from comparing that text with the
    // manifest below.
    auto comment = verify_update_signature(key, signature, package);
    ASSERT_TRUE(comment) << c.comment;
    EXPECT_EQ(*comment, c.comment);
    // The comment can also be verified without the package. The "?" stands in for a failure and
    // equals none of the comments.
    EXPECT_EQ(verify_trusted_comment(key, signature).value_or("?"), c.comment);
    // The running version is 0.1.8, so 0.2.0 counts as newer. Fields must match by their whole
    // name, so "myversion:" does not serve as "version:", and a field given twice is refused
    // rather than resolved to one of its values.
    auto bound = check_signed_release(*comment, manifest, "0.1.8");
    EXPECT_EQ(error_of(bound), c.error ? c.error : "") << c.comment;
  }
  // The manifest and signature agree, but on a version that is not newer than the running one.
  std::string same = "version:0.1.8\tplatform:linux-x86_64";
  EXPECT_EQ(error_of(check_signed_release(same, ReleaseManifest{.version = "0.1.8"}, "0.1.8")),
            "The update is not newer than this version");
  // An older release than the running one gets the same answer as an equal one.
  EXPECT_EQ(error_of(check_signed_release(same, ReleaseManifest{.version = "0.1.8"}, "0.2.0")),
            "The update is not newer than this version");
}

TEST(InstallExecutable, ReplacesTheTargetWithoutWritingThroughAPlantedLink) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("velmor-install-" + std::to_string(::getpid()));
  // A directory left by an earlier run with the same process id would make create_symlink fail.
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::path target = dir / "velmor", victim = dir / "victim";
  std::ofstream(target) << "old executable";
  std::ofstream(victim) << "someone else's file";
  fs::permissions(target, fs::perms(0755));
  // Opening this name for writing in the ordinary way would follow the link and overwrite the
  // victim, whose content is compared after the install.
  fs::create_symlink(victim, dir / "velmor.update.part");

  Bytes package = bytes("new executable");
  ASSERT_TRUE(install_executable_at(target, package));
  auto read = [](const fs::path& p) { std::stringstream s; s << std::ifstream(p).rdbuf(); return s.str(); };
  EXPECT_EQ(read(victim), "someone else's file");
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(read(target), "new executable");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask drops the file type but keeps the set-id and sticky bits, so an extra one of those
  // would be noticed as well.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // symlink_status looks at the link itself, so a leftover link counts as existing even if its
  // target is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "velmor.update.part")));
  fs::remove_all(dir);
}

TEST(InstallExecutable, AnExecutableOfTheSystemsPackageIsNeverReplaced) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("velmor-packaged-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::path exe = dir / "velmor", list = dir / "velmor.list";
  std::ofstream(exe) << "executable";
  // Without a package list at that path, nothing claims the executable and it may be replaced.
  EXPECT_TRUE(replaceable_executable(exe, dir / "no-package.list"));
  // The list holds the path with an x added and the directory alone, so neither a prefix match nor
  // a match on the parent may count.
  std::ofstream(list) << "/.\n/usr\n" << exe.string() << "x\n" << dir.string() << "\n";
  EXPECT_TRUE(replaceable_executable(exe, list)) << "only the very path counts";
  std::ofstream(list, std::ios::app) << exe.string() << "\n/usr/share/applications/app.velmor.desktop.desktop\n";
  EXPECT_FALSE(replaceable_executable(exe, list));
  // A directory that does not exist is refused even though no list names the executable.
  EXPECT_FALSE(replaceable_executable(dir / "missing" / "velmor", dir / "no-package.list"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace velmor
