// Self-update: reads the release manifest at the configured endpoint, and installs a newer
// package only when its signature verifies with the built-in public key.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "shell/shell.hpp"

namespace velmor {

struct ReleaseManifest {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;        // this platform's package
  std::string signature;  // base64 of its minisign signature
  Json raw;
};

// The manifest names packages per platform; this build is "linux-x86_64".
std::expected<ReleaseManifest, std::string> parse_release_manifest(std::string_view text);
// Semantic versions: -1, 0, 1; none when either is not a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

class UpdaterPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "updater"; }
  std::expected<void, std::string> init(Shell& shell) override;
  void handle(Shell& shell, std::string_view command, Call call) override;

 private:
  struct Offer {
    ReleaseManifest manifest;
    std::optional<Bytes> package;  // downloaded and verified, waiting for install
  };

  std::string endpoint_;
  std::string public_key_;
  std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, std::shared_ptr<Offer>> offers_;
};

// A verified signature vouches only for what its trusted comment names: the package must be signed
// for this system, as the version the manifest offers, and that version must be newer than
// `running`, so an older genuine release cannot be offered again.
std::expected<void, std::string> check_signed_release(std::string_view trusted_comment, const ReleaseManifest& manifest,
                                                      std::string_view running);

// Whether an update may replace the executable at `exe`: not when the system's package manager
// installed it (its file list `package_list` names it), nor when this user cannot write it or its
// folder. Otherwise the release is only announced, and installing it left to the package manager.
bool replaceable_executable(const std::filesystem::path& exe, const std::filesystem::path& package_list);
// The same for the running executable and this program's package.
bool running_executable_replaceable();

inline constexpr std::string_view kInstalledByPackage =
    "This copy of Velmor was installed as a package: install the new release with your system's software updates";

// Replaces the running executable with `package`: written beside it, flushed, then renamed over it.
std::expected<void, std::string> install_executable(std::span<const std::uint8_t> package);
// The same for the executable at `target`, keeping its permission bits. The partial file beside it
// is created afresh, never opened through a link or reused from someone else.
std::expected<void, std::string> install_executable_at(const std::filesystem::path& target,
                                                       std::span<const std::uint8_t> package);

}  // namespace velmor
