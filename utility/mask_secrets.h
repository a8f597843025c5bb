#pragma once

// Masking of secrets before text reaches a log record, an error message or a
// status page. Every place that prints a URL, a form or a query whose fields
// may carry credentials goes through these helpers, so the rule of what
// counts as secret lives in one place.

#include <string>
#include <string_view>

namespace utility {

// What a secret value is replaced with.
inline constexpr std::string_view masked_secret = "***";

// True when a field name looks like it names a secret: it contains
// "password", "key", "token" or "secret", in any letter case.
bool is_secret_name(std::string_view name);

// A form-encoded text (name=value pairs joined by "&", as in a POST body or
// a URL query) with the values of secret-looking fields replaced by
// masked_secret. Names are judged after form decoding, so "api%5Fkey" is
// caught like "api_key". Everything else is kept byte for byte.
std::string mask_form_fields(std::string_view form);

// A URL with the password of its user information replaced by
// masked_secret ("https://user:***@host/"); user information without a
// password is masked whole, since a lone user field often is a token.
std::string mask_url_userinfo(std::string_view url);

// A URL with its user information and the secret-looking fields of its
// query masked; the fragment is kept.
std::string mask_url(std::string_view url);

// A libpq connection string with its password masked: the value of every
// secret-looking keyword in the "keyword = value" form (quoted values
// included), or the user information and secret query fields of the
// "postgresql://" URI form. Everything else is kept byte for byte.
std::string mask_conninfo(std::string_view conninfo);

}  // namespace utility
