#include "utility/mask_secrets.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace utility {

namespace {

constexpr std::array<std::string_view, 4> secret_name_parts = {"password", "key", "token",
                                                               "secret"};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding as far as judging a name needs it: a malformed escape is
// kept as it stands rather than refused, since the text is only looked at.
std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

bool is_secret_name(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::any_of(secret_name_parts.begin(), secret_name_parts.end(),
                     [&](std::string_view part) { return lower.find(part) != std::string::npos; });
}

std::string mask_form_fields(std::string_view form) {
  std::string out;
  out.reserve(form.size());
  std::size_t start = 0;
  while (true) {
    const std::size_t end = std::min(form.find('&', start), form.size());
    const std::string_view field = form.substr(start, end - start);
    const std::size_t equals = field.find('=');
    // An empty value is shown: that a secret is missing is worth seeing
    // and gives nothing away.
    if (equals != std::string_view::npos && equals + 1 < field.size() &&
        is_secret_name(form_decode(field.substr(0, equals)))) {
      out.append(field.substr(0, equals + 1));
      out.append(masked_secret);
    } else {
      out.append(field);
    }
    if (end == form.size()) break;
    out += '&';
    start = end + 1;
  }
  return out;
}

namespace {

// Start and end of the authority of a URL ("scheme://authority/..."), or
// npos when the text has no "://".
std::pair<std::size_t, std::size_t> authority_bounds(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  // A "://" behind the first "/", "?" or "#" belongs to a path or query (a
  // relative target that carries a URL as a parameter), not to a scheme.
  if (scheme_end == std::string_view::npos || url.find_first_of("/?#") < scheme_end) {
    return {std::string_view::npos, std::string_view::npos};
  }
  const std::size_t begin = scheme_end + 3;
  const std::size_t end = std::min(url.find_first_of("/?#", begin), url.size());
  return {begin, end};
}

}  // namespace

std::string mask_url_userinfo(std::string_view url) {
  const auto [begin, end] = authority_bounds(url);
  if (begin == std::string_view::npos) return std::string(url);
  const std::string_view authority = url.substr(begin, end - begin);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);

  const std::string_view userinfo = authority.substr(0, at);
  const std::size_t colon = userinfo.find(':');
  std::string out(url.substr(0, begin));
  if (colon != std::string_view::npos) {
    out.append(userinfo.substr(0, colon + 1));
  }
  out.append(masked_secret);
  out.append(url.substr(begin + at));
  return out;
}

std::string mask_url(std::string_view url) {
  std::string out = mask_url_userinfo(url);
  const auto [begin, end] = authority_bounds(out);
  const std::size_t query_search_from = begin == std::string::npos ? 0 : end;
  const std::size_t hash = std::min(out.find('#', query_search_from), out.size());
  const std::size_t question = out.find('?', query_search_from);
  if (question == std::string::npos || question > hash) return out;
  const std::string query = out.substr(question + 1, hash - question - 1);
  return out.substr(0, question + 1) + mask_form_fields(query) + out.substr(hash);
}

namespace {

bool is_conninfo_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The end of the value that starts at `i`: a quoted value ends after its
// closing quote, a bare one at white space; backslash escapes the next
// character in both.
std::size_t conninfo_value_end(std::string_view text, std::size_t i) {
  const bool quoted = i < text.size() && text[i] == '\'';
  if (quoted) ++i;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\\') {
      i += 2;
      continue;
    }
    if (quoted ? c == '\'' : is_conninfo_space(c)) return quoted ? i + 1 : i;
    ++i;
  }
  return std::min(i, text.size());
}

}  // namespace

std::string mask_conninfo(std::string_view conninfo) {
  if (conninfo.substr(0, 13) == "postgresql://" || conninfo.substr(0, 11) == "postgres://") return mask_url(conninfo);
  std::string out;
  out.reserve(conninfo.size());
  std::size_t i = 0;
  while (i < conninfo.size()) {
    const std::size_t keyword_start = i;
    while (i < conninfo.size() && conninfo[i] != '=' && !is_conninfo_space(conninfo[i])) ++i;
    const std::string_view keyword = conninfo.substr(keyword_start, i - keyword_start);
    while (i < conninfo.size() && is_conninfo_space(conninfo[i])) ++i;
    if (i >= conninfo.size() || conninfo[i] != '=') {
      // Not the keyword form (or a broken string): shown as it is.
      out.append(conninfo.substr(keyword_start, i - keyword_start));
      continue;
    }
    ++i;
    while (i < conninfo.size() && is_conninfo_space(conninfo[i])) ++i;
    const std::size_t value_start = i;
    i = conninfo_value_end(conninfo, i);
    out.append(conninfo.substr(keyword_start, value_start - keyword_start));
    if (is_secret_name(keyword) && i > value_start) {
      out.append(masked_secret);
    } else {
      out.append(conninfo.substr(value_start, i - value_start));
    }
    const std::size_t space_start = i;
    while (i < conninfo.size() && is_conninfo_space(conninfo[i])) ++i;
    out.append(conninfo.substr(space_start, i - space_start));
  }
  return out;
}

}  // namespace utility
