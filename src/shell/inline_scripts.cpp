/*
 * Walks the HTML from left to right, stopping at each '<' to see whether it opens a comment, a
 * script, a style sheet or something else. Comments and raw text are jumped over whole. For a
 * script, the start tag is read first, to learn where the text begins and whether there is a src;
 * the text is then cut at the closing tag and its line ends are normalised.
 */
#include "shell/inline_scripts.hpp"

#include <cstddef>

namespace velmor {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// `word` must be in lower case, as only the text is lowered; `at` must not lie past the text's
// end, or the unsigned subtraction wraps.
bool starts_with_nocase(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lower(text[at + i]) != word[i]) return false;
  }
  return true;
}

// "<name" or "</name" at `at`, followed by what may end a tag name.
bool tag_at(std::string_view text, std::size_t at, std::string_view opening) {
  if (!starts_with_nocase(text, at, opening)) return false;
  std::size_t after = at + opening.size();
  // The character after the name decides: "<scripts" is no script tag.
  return after == text.size() || space(text[after]) || text[after] == '/' || text[after] == '>';
}

struct StartTag {
  std::size_t end = 0;  // just past '>', or the text's end
  bool has_src = false;
};

// `at` is just past the tag name. In ` title="a>b" src=x>` the quoted '>' is skipped with its
// value, so the tag ends at the last '>' and has_src is set.
StartTag read_start_tag(std::string_view text, std::size_t at) {
  StartTag tag;
  std::size_t i = at;
  while (i < text.size()) {
    while (i < text.size() && (space(text[i]) || text[i] == '/')) ++i;
    if (i >= text.size()) break;
    if (text[i] == '>') {
      tag.end = i + 1;
      return tag;
    }
    // A stray '=' gives an empty name here and is consumed below, so the loop still moves on.
    std::size_t name_start = i;
    while (i < text.size() && !space(text[i]) && text[i] != '/' && text[i] != '>' && text[i] != '=') ++i;
    std::string_view name = text.substr(name_start, i - name_start);
    // The length check keeps "srcset" from counting; a src without a value does count.
    if (name.size() == 3 && starts_with_nocase(name, 0, "src")) tag.has_src = true;
    while (i < text.size() && space(text[i])) ++i;
    if (i < text.size() && text[i] == '=') {
      ++i;
      while (i < text.size() && space(text[i])) ++i;
      if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
        std::size_t close = text.find(text[i], i + 1);
        // An unclosed quote swallows the rest of the text, and the tag ends there.
        i = close == std::string_view::npos ? text.size() : close + 1;
      } else {
        while (i < text.size() && !space(text[i]) && text[i] != '>') ++i;
      }
    }
  }
  tag.end = text.size();
  return tag;
}

// Where the raw text that starts at `from` ends: at "</name" (case aside), or at the text's end.
std::size_t raw_text_end(std::string_view text, std::size_t from, std::string_view closing) {
  for (std::size_t i = text.find('<', from); i != std::string_view::npos; i = text.find('<', i + 1)) {
    if (tag_at(text, i, closing)) return i;
  }
  return text.size();
}

std::string normalised_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    // "a\r\nb\rc" becomes "a\nb\nc": the LF after a CR is skipped, not written twice.
    out += '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

}  // namespace

std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> scripts;
  std::size_t i = 0;
  while ((i = html.find('<', i)) != std::string_view::npos) {
    if (html.substr(i).starts_with("<!--")) {
      std::size_t close = html.find("-->", i + 4);
      i = close == std::string_view::npos ? html.size() : close + 3;
    } else if (tag_at(html, i, "<script")) {
      StartTag tag = read_start_tag(html, i + 7);
      std::size_t end = raw_text_end(html, tag.end, "</script");
      if (!tag.has_src) scripts.push_back(normalised_line_ends(html.substr(tag.end, end - tag.end)));
      i = end;
      if (i < html.size()) ++i;
    } else if (tag_at(html, i, "<style")) {
      // Raw text too: a "<script" written in a style sheet starts no script.
      i = raw_text_end(html, read_start_tag(html, i + 6).end, "</style");
      if (i < html.size()) ++i;
    } else {
      ++i;
    }
  }
  return scripts;
}

}  // namespace velmor
