/*
 * Builds the content security policy as one string. Each configured address is first reduced to
 * its origin by web_origin_of, and one that gives no origin is left out of the source lists.
 * Script hashes pass a check of their own. Outside text therefore enters the policy only after its
 * characters are checked, which keeps it from adding a source or a directive.
 */
#include "shell/page_policy.hpp"

#include <vector>

#include "common/text.hpp"
#include "shell/shell.hpp"

namespace velmor {
namespace {

bool host_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-'; }

bool valid_host(std::string_view host) {
  if (host.empty()) return false;
  // A bracketed IPv6 host such as "[::1]". Only the characters are checked, not whether they form
  // a real address.
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return false;
    for (char c : host.substr(1, host.size() - 2)) {
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ':' || c == '.')) return false;
    }
    return true;
  }
  // Capitals fail here, so the caller lowers the text first; spaces, quotes, ';' and '@' fail too.
  for (char c : host) {
    if (!host_char(c)) return false;
  }
  return true;
}

bool valid_port(std::string_view port) {
  // At most five digits keeps the value at 99999 or less, so it cannot overflow; "65536" is then
  // refused by the range check.
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

// "'sha256-" and 44 characters of standard base64, closed by a quote.
bool sound_hash_source(std::string_view hash) {
  constexpr std::string_view kOpen = "'sha256-";
  if (hash.size() != kOpen.size() + 44 + 1 || !hash.starts_with(kOpen) || !hash.ends_with('\'')) return false;
  std::string_view digest = hash.substr(kOpen.size(), 44);
  for (std::size_t i = 0; i < digest.size(); ++i) {
    char c = digest[i];
    bool base64 = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    // Padding may stand only in the last place: 32 bytes of SHA-256 make 43 characters and one
    // '='.
    if (!base64 && !(c == '=' && i == digest.size() - 1)) return false;
  }
  return true;
}

// The websocket origin beside an http one: the backend's realtime channel.
std::string socket_origin_of(std::string_view origin) {
  if (origin.starts_with("https://")) return "wss://" + std::string(origin.substr(8));
  return "ws://" + std::string(origin.substr(7));
}

void append(std::string& policy, std::string_view directive, const std::vector<std::string>& sources) {
  // The separator goes before each directive but the first, so the policy never ends in one.
  if (!policy.empty()) policy += "; ";
  policy += directive;
  for (const auto& source : sources) {
    policy += ' ';
    policy += source;
  }
}

}  // namespace

std::optional<std::string> web_origin_of(std::string_view address) {
  std::string text = ascii_lower(address);
  std::string_view rest = text;
  std::string scheme;
  for (std::string_view s : {"http://", "https://"}) {
    if (rest.starts_with(s)) scheme = std::string(s);
  }
  if (scheme.empty()) return std::nullopt;
  rest.remove_prefix(scheme.size());
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  std::string_view host = authority;
  std::string_view port;
  std::size_t colon = authority.rfind(':');
  // The last colon starts a port unless a ']' follows it: "[::1]" is all host, while "[::1]:80"
  // splits into "[::1]" and "80".
  if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    // A colon with nothing after it is refused as well.
    if (!valid_port(port)) return std::nullopt;
  }
  if (!valid_host(host)) return std::nullopt;
  return scheme + std::string(authority);
}

std::string page_security_policy(const PageSources& sources, std::span<const std::string_view> script_hashes) {
  auto origin = [](const std::string& address) { return web_origin_of(address); };
  std::optional<std::string> backend = origin(sources.backend);
  std::optional<std::string> site = origin(sources.site);
  std::optional<std::string> playback = origin(sources.playback);
  std::optional<std::string> answers = origin(sources.answers);
  // Adds to a fixed list the origins that exist, so a missing one leaves no gap in the directive.
  auto with = [](std::vector<std::string> list, std::initializer_list<const std::optional<std::string>*> extra) {
    for (const auto* source : extra) {
      if (*source) list.push_back(**source);
    }
    return list;
  };

  // Without 'unsafe-inline' in this list, an inline script runs only if its hash is here.
  std::vector<std::string> scripts = {"'self'"};
  for (std::string_view hash : script_hashes) {
    // Only the form the build tool writes; anything else would change the policy's meaning.
    if (sound_hash_source(hash)) scripts.emplace_back(hash);
  }
  std::optional<std::string> socket = backend ? std::optional(socket_origin_of(*backend)) : std::nullopt;
  std::string ipc = std::string(kIpcScheme) + "://localhost";

  std::string policy;
  // The fallback for kinds of fetch that have no directive of their own below: they are blocked.
  append(policy, "default-src", {"'none'"});
  append(policy, "script-src", scripts);
  append(policy, "style-src", {"'self'"});
  append(policy, "img-src", with({"'self'", "data:", "blob:"}, {&backend}));
  append(policy, "media-src", with({"blob:"}, {&playback, &backend}));
  append(policy, "connect-src", with({"'self'", ipc}, {&backend, &socket, &site, &playback, &answers}));
  append(policy, "font-src", {"'self'"});
  append(policy, "worker-src", {"'none'"});
  append(policy, "object-src", {"'none'"});
  // No page of ours holds a frame, and a frame's own navigations would never reach the window's
  // policy: none may load at all.
  append(policy, "frame-src", {"'none'"});
  // This directive, base-uri and form-action do not fall back to default-src, so each must be
  // written out to have an effect.
  append(policy, "frame-ancestors", {"'none'"});
  append(policy, "base-uri", {"'none'"});
  append(policy, "form-action", {"'none'"});
  return policy;
}

}  // namespace velmor
