/*
 * Carries a WebKit web process extension inside the program's own binary, unpacks it to disk and
 * points a web context at it. The bytes embedded at build time are hashed to name a folder,
 * written there unless a regular file of the same size already stands in place, and folders left
 * under other hashes are removed. Only then does the context get the directory and the page origin
 * as the extension's start-up data, so a failed write leaves it untouched. The call has to come
 * before the context starts its web process.
 */
#include "shell/answers_extension_gtk.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <span>
#include <system_error>
#include <vector>

#include "common/encoding.hpp"
#include "common/files.hpp"

// The extension's shared object, assembled into read-only data; its path comes from the build.
extern "C" const unsigned char velmor_answers_extension_begin[];
extern "C" const unsigned char velmor_answers_extension_end[];
// The two labels enclose the raw file, so its size is their distance; popsection returns the
// assembler to the section it was in.
asm(".pushsection .rodata\n"
    ".global velmor_answers_extension_begin\n"
    ".balign 64\n"
    "velmor_answers_extension_begin:\n"
    ".incbin \"" VELMOR_ANSWERS_EXTENSION_FILE "\"\n"
    ".global velmor_answers_extension_end\n"
    "velmor_answers_extension_end:\n"
    ".popsection\n");

namespace velmor {
namespace {

std::span<const std::uint8_t> extension_bytes() {
  return {velmor_answers_extension_begin,
          static_cast<std::size_t>(velmor_answers_extension_end - velmor_answers_extension_begin)};
}

std::string digest_hex(std::span<const std::uint8_t> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  // Half of the 32-byte SHA-256, giving 32 hex digits and a folder name of 40 characters with
  // "answers-".
  return hex_encode(std::span<const std::uint8_t>(digest, 16));
}

std::expected<void, std::string> failed(const std::string& what, int error) {
  return std::unexpected(what + ": " + os_error_text(error));
}

}  // namespace

std::expected<void, std::string> load_answers_extension(WebKitWebContext* context, const std::filesystem::path& folder,
                                                        std::string_view page_origin) {
  auto bytes = extension_bytes();
  // A folder of its own per build of the extension: WebKit loads every module in the folder.
  std::filesystem::path dir = folder / ("answers-" + digest_hex(bytes));
  std::filesystem::path file = dir / "velmor-answers.so";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return failed("cannot make " + dir.string(), ec.value());
  ::chmod(dir.c_str(), 0700);
  struct stat st {};
  // lstat does not follow a symbolic link, so a link here counts as not regular and the rename
  // replaces the link itself.
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) != bytes.size()) {
    // Written beside and renamed into place, so a web process never loads half of it.
    std::filesystem::path part = dir / "velmor-answers.so.part";
    ::unlink(part.c_str());
    // O_EXCL refuses an existing file, hence the unlink first: a leftover of an interrupted run
    // would block every later one.
    FileDescriptor fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return failed("cannot write " + part.string(), errno);
    if (auto written = write_all(fd.get(), bytes); !written) return failed("cannot write " + part.string(), written.error().value());
    // Closed by hand before the rename, since some file systems report a failed write only at
    // close.
    if (int e = fd.close(); e != 0) return failed("cannot write " + part.string(), e);
    if (::rename(part.c_str(), file.c_str()) != 0) return failed("cannot write " + file.string(), errno);
  }
  // Earlier builds' copies are of no more use.
  std::vector<std::filesystem::path> stale;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.path().filename().string().starts_with("answers-") && entry.path() != dir) stale.push_back(entry.path());
  }
  // Removed after the walk, not during it; a failure here is ignored and does not fail the load.
  for (const auto& path : stale) std::filesystem::remove_all(path, ec);
  // A string_view need not end in a null, which g_variant_new_string requires.
  std::string origin(page_origin);
  webkit_web_context_set_web_extensions_directory(context, dir.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(context, g_variant_new_string(origin.c_str()));
  return {};
}

}  // namespace velmor
