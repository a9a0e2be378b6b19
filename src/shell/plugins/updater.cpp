/*
 * Finds, downloads and installs a newer executable in steps that the page drives. A check fetches
 * the release manifest, verifies the signed comment and stores the result as an offer under a
 * number; later commands name that number, so the page never supplies a URL or a signature itself.
 * Downloaded bytes enter the offer only after their signature and signed version pass, and
 * installing writes only those bytes. Network and disk work runs as blocking jobs, with a mutex
 * around the table of offers. The running process keeps its old image after an install, so the new
 * version takes effect at the next start.
 */
#include "shell/plugins/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "common/files.hpp"
#include "bridge/decode.hpp"
#include "platform/http_client.hpp"
#include "shell/update_signature.hpp"

namespace velmor {
namespace {

// Used both as the key in the manifest's platforms and as the value the signed comment must carry,
// so the two must be spelled alike.
constexpr const char* kPlatform = "linux-x86_64";
// A package larger than this is not one of ours.
constexpr std::size_t kMaxPackage = 512u * 1024 * 1024;

struct Version {
  int parts[3];
  std::string pre;  // pre-release text after "-", empty for a release
};

// Accepts exactly three numbers, with an optional leading "v", pre-release and build text:
// "v1.2.3-rc.1+5" gives 1, 2, 3 and "rc.1". The build text is cut first, so a dash inside it does
// not turn a release into a pre-release.
std::optional<Version> parse_version(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  Version v{};
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    text = text.substr(0, dash);
  }
  for (int i = 0; i < 3; ++i) {
    std::size_t end = i < 2 ? text.find('.') : text.size();
    if (end == std::string_view::npos || end == 0) return std::nullopt;
    std::string_view digits = text.substr(0, end);
    // Nine digits are at most 999999999, which fits an int, so the conversion below cannot throw.
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    v.parts[i] = std::stoi(std::string(digits));
    text = i < 2 ? text.substr(end + 1) : std::string_view();
  }
  return v;
}

std::expected<std::string, std::string> fetch_text(const std::string& url) {
  std::string body;
  HttpRequest request{.method = HttpRequest::Method::get, .url = url, .timeout = std::chrono::seconds(30),
                      .max_redirects = 5};
  HttpResponseHandlers handlers{.on_head = [](const HttpResponseHead&) { return true; },
                                .on_body = [&](std::span<const std::uint8_t> piece) {
                                  // The sum is tested before appending, so the text held never
                                  // exceeds 1 MiB.
                                  if (body.size() + piece.size() > (1u << 20)) return false;
                                  body.append(piece.begin(), piece.end());
                                  return true;
                                }};
  auto status = http_send(request, handlers);
  if (!status) return std::unexpected("Couldn't read the release manifest: " + status.error().description);
  if (*status < 200 || *status >= 300)
    return std::unexpected("Couldn't read the release manifest (" + std::to_string(*status) + ")");
  return body;
}

}  // namespace

// Gives -1, 0 or 1, or nothing when either text is not a version; the callers here count nothing
// as "not newer". Numbers are compared as integers from the left, so 1.10.0 ranks above 1.9.3.
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto x = parse_version(a), y = parse_version(b);
  if (!x || !y) return std::nullopt;
  for (int i = 0; i < 3; ++i) {
    if (x->parts[i] != y->parts[i]) return x->parts[i] < y->parts[i] ? -1 : 1;
  }
  // A release ranks above its pre-releases.
  if (x->pre == y->pre) return 0;
  if (x->pre.empty()) return 1;
  if (y->pre.empty()) return -1;
  return x->pre < y->pre ? -1 : 1;
}

std::expected<ReleaseManifest, std::string> parse_release_manifest(std::string_view text) {
  // With exceptions off, bad input yields a discarded value, which the next line turns into an
  // error.
  Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded()) return std::unexpected("The release manifest is damaged: it is not JSON");
  Fields f(json);
  ReleaseManifest m;
  m.version = f.get<std::string>("version");
  m.notes = f.get<std::optional<std::string>>("notes").value_or("");
  m.pub_date = f.get<std::optional<std::string>>("pub_date").value_or("");
  Json platforms = f.get<Json>("platforms");
  if (f.error()) return std::unexpected("The release manifest is damaged: " + *f.error());
  if (!parse_version(m.version)) return std::unexpected("The release manifest's version is not a version");
  // A "platforms" value that is not an object ends up like a missing entry and gives the same
  // message.
  auto it = platforms.is_object() ? platforms.find(kPlatform) : platforms.end();
  if (it == platforms.end()) return std::unexpected("The release has no package for this system");
  Fields p(*it);
  m.url = p.get<std::string>("url");
  m.signature = p.get<std::string>("signature");
  if (p.error()) return std::unexpected("The release manifest is damaged: " + *p.error());
  m.raw = std::move(json);
  return m;
}

// Ties the manifest to what was really signed. Versions are compared as text first, so "v1.2.0"
// and "1.2.0" differ. The signed version must then be above the running one: a genuine signature
// for 1.2.0 is refused on 1.3.0, which prevents a downgrade. A version that cannot be parsed is
// refused too.
std::expected<void, std::string> check_signed_release(std::string_view trusted_comment, const ReleaseManifest& manifest,
                                                      std::string_view running) {
  auto release = signed_release_of(trusted_comment);
  if (!release) return std::unexpected(release.error());
  if (release->platform != kPlatform) return std::unexpected("The update is signed for another system");
  if (release->version != manifest.version)
    return std::unexpected("The update's signed version differs from the release manifest");
  if (compare_versions(release->version, running).value_or(0) <= 0)
    return std::unexpected("The update is not newer than this version");
  return {};
}

// False when the package list names the executable, since the system's package manager then owns
// the file. Whole lines are compared, so a longer path with the same beginning does not match.
// Without a readable list only the access rights decide.
bool replaceable_executable(const std::filesystem::path& exe, const std::filesystem::path& package_list) {
  if (auto listed = read_file(package_list)) {
    std::string_view rest = *listed;
    while (!rest.empty()) {
      auto end = rest.find('\n');
      if (rest.substr(0, end) == exe.string()) return false;
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  // The folder must be writable too, because installing creates a file beside the executable and
  // renames it.
  return ::access(exe.c_str(), W_OK) == 0 && ::access(exe.parent_path().c_str(), W_OK) == 0;
}

bool running_executable_replaceable() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return !ec && replaceable_executable(exe, "/var/lib/dpkg/info/velmor.list");
}

std::expected<void, std::string> install_executable(std::span<const std::uint8_t> package) {
  std::error_code ec;
  // The link gives the real file of the running image, even when the program was started through a
  // symbolic link.
  auto target = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("Couldn't install the update: " + os_error_text(ec));
  return install_executable_at(target, package);
}

// Writes the package to a new file beside the target and renames it into place. Being in the same
// folder, both are normally on one file system, so the path names either the old file or the
// complete new one. A failure before the rename leaves the target untouched.
std::expected<void, std::string> install_executable_at(const std::filesystem::path& target,
                                                       std::span<const std::uint8_t> package) {
  auto failed = [](int e) { return std::unexpected("Couldn't install the update: " + os_error_text(e)); };
  struct stat current {};
  // Keeps the old permission bits without the file type: 0100755 becomes 0755. That is also the
  // mode when the target cannot be examined.
  mode_t mode = ::stat(target.c_str(), &current) == 0 ? (current.st_mode & 07777) : 0755;
  std::filesystem::path part = target;
  part += ".update.part";
  // A leftover of an interrupted install, or a link planted there, is removed, not written through.
  if (::unlink(part.c_str()) != 0 && errno != ENOENT) return failed(errno);
  // O_EXCL makes the open fail if something has taken the name again since the unlink.
  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) return failed(errno);
  // Holds the first error; later steps run only while it is zero, but the descriptor is closed in
  // either case.
  int e = 0;
  if (auto written = write_all(fd, package); !written) e = written.error().value();
  // The mode is set explicitly: the process's file-creation mask is owner-only.
  if (e == 0 && ::fchmod(fd, mode) != 0) e = errno;
  // The contents must reach the disk before the rename, or a crash could leave the path naming an
  // incomplete file.
  if (e == 0 && ::fsync(fd) != 0) e = errno;
  if (::close(fd) != 0 && e == 0) e = errno;
  // The running image stays valid: rename only swaps which file the path names.
  if (e == 0 && ::rename(part.c_str(), target.c_str()) != 0) e = errno;
  if (e != 0) {
    ::unlink(part.c_str());
    // Uses the saved error, because the unlink above may have changed errno.
    return failed(e);
  }
  sync_parent_folder(target);
  return {};
}

// Takes the first endpoint only. A missing or wrongly typed setting is no error here; a check
// reports an empty endpoint when it runs.
std::expected<void, std::string> UpdaterPlugin::init(Shell& shell) {
  const Json& settings = shell.context().config.plugins;
  if (auto it = settings.find("updater"); it != settings.end()) {
    if (auto e = it->find("endpoints"); e != it->end() && e->is_array() && !e->empty() && (*e)[0].is_string())
      endpoint_ = (*e)[0].get<std::string>();
    if (auto k = it->find("pubkey"); k != it->end() && k->is_string()) public_key_ = k->get<std::string>();
  }
  return {};
}

void UpdaterPlugin::handle(Shell& shell, std::string_view command, Call call) {
  auto responder = call.responder;
  // Holds its own copy of the responder, since the jobs answer after this method has returned.
  auto respond = [responder](CommandResult r) {
    if (responder) responder->respond(std::move(r));
  };
  const Json args = call.json() ? *call.json() : Json::object();
  std::string current = shell.context().package.version;

  if (command == "check") {
    std::string endpoint = endpoint_;
    std::string key = public_key_;
    shell.app().blocking->spawn([this, endpoint, key, current, respond] {
      if (endpoint.empty()) return respond(fail("No update endpoint is configured"));
      auto text = fetch_text(endpoint);
      if (!text) return respond(fail(text.error()));
      auto manifest = parse_release_manifest(*text);
      if (!manifest) return respond(fail(manifest.error()));
      // A null answer tells the page that there is nothing newer.
      if (compare_versions(manifest->version, current).value_or(0) <= 0) return respond(ok_null());
      // Offer only what the release key vouches for; the package itself is checked after download.
      auto comment = verify_trusted_comment(key, manifest->signature);
      if (!comment) return respond(fail(comment.error()));
      if (auto bound = check_signed_release(*comment, *manifest, current); !bound) return respond(fail(bound.error()));
      std::uint64_t id;
      {
        std::lock_guard lock(mutex_);
        id = next_id_++;
        // The package stays unset until a download has been verified.
        offers_[id] = std::make_shared<Offer>(Offer{*manifest, std::nullopt});
      }
      respond(ok_json(Json{{"rid", id},
                           {"installable", running_executable_replaceable()},
                           {"currentVersion", current},
                           {"version", manifest->version},
                           {"date", manifest->pub_date},
                           {"body", manifest->notes},
                           {"rawJson", manifest->raw}}));
    });
    return;
  }

  // Every command but "check" needs an offer number, so a bad number is reported before an unknown
  // command name.
  Fields f(args);
  auto rid = f.get<std::uint64_t>("rid");
  if (f.error()) return respond(fail("Argument of plugin:updater|" + std::string(command) + " is invalid: " + *f.error()));
  std::shared_ptr<Offer> offer;
  {
    std::lock_guard lock(mutex_);
    // The copied pointer keeps the offer alive for the job once the lock is released.
    if (auto it = offers_.find(rid); it != offers_.end()) offer = it->second;
  }
  if (!offer) return respond(fail("No such update"));

  bool download = command == "download" || command == "download_and_install";
  bool install = command == "install" || command == "download_and_install";
  if (!download && !install) return respond(fail("Command plugin:updater|" + std::string(command) + " not found"));
  // Nothing is fetched for an executable that cannot be replaced.
  if (!running_executable_replaceable()) return respond(fail(std::string(kInstalledByPackage)));

  EventEmitter* events = shell.app().events;
  std::string key = public_key_;
  shell.app().blocking->spawn([offer, rid, download, install, events, key, current, respond] {
    auto progress = [&](const char* event, Json data) {
      events->emit("updater://download", Json{{"rid", rid}, {"event", event}, {"data", std::move(data)}});
    };
    if (download) {
      Bytes package;
      bool too_large = false;
      HttpRequest request{.method = HttpRequest::Method::get, .url = offer->manifest.url,
                          .timeout = std::chrono::hours(1), .max_redirects = 5};
      HttpResponseHandlers handlers{
          .on_head = [&](const HttpResponseHead& head) {
            // Stays null when the header is missing or not a number, so the page can tell that the
            // total is unknown.
            Json length = nullptr;
            if (const std::string* l = head.header("content-length")) {
              try {
                length = std::stoull(*l);
              } catch (...) {
              }
            }
            progress("Started", Json{{"contentLength", length}});
            return true;
          },
          .on_body = [&](std::span<const std::uint8_t> piece) {
            // Counts the bytes received, so the limit holds whatever length the header announced.
            if (package.size() + piece.size() > kMaxPackage) {
              too_large = true;
              return false;
            }
            package.insert(package.end(), piece.begin(), piece.end());
            progress("Progress", Json{{"chunkLength", piece.size()}});
            return true;
          }};
      auto status = http_send(request, handlers);
      // Tested before the status, so that a transfer stopped by the size limit gets its own
      // message.
      if (too_large) return respond(fail("The update package is too large"));
      if (!status) return respond(fail("Couldn't download the update: " + status.error().description));
      if (*status < 200 || *status >= 300)
        return respond(fail("Couldn't download the update (" + std::to_string(*status) + ")"));
      auto comment = verify_update_signature(key, offer->manifest.signature, package);
      if (!comment) return respond(fail(comment.error()));
      // Repeated for the comment verified together with the package itself, not just the one seen
      // at the check.
      if (auto bound = check_signed_release(*comment, offer->manifest, current); !bound)
        return respond(fail(bound.error()));
      offer->package = std::move(package);
    }
    if (install) {
      // A plain "install" relies on an earlier download. The package stays in the offer, so a
      // failed install can be tried again without fetching it anew.
      if (!offer->package) return respond(fail("Download the update first"));
      if (auto ok = install_executable(*offer->package); !ok) return respond(fail(ok.error()));
      // Sent after installing; a plain "download" ends with the answer alone.
      progress("Finished", Json::object());
    }
    respond(ok_null());
  });
}

}  // namespace velmor
