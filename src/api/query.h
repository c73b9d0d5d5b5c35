// Escaping option values for a request address, and the query suffix they are appended to.
#pragma once

#include <string>
#include <string_view>

namespace qvn::api {

// Every byte but the letters, the digits and the ten marks - . _ ~ $ & + : = @ becomes %XX with
// upper-case hex digits. Not form encoding: "&", "=" and "+" pass, and a space is %20.
std::string escapeQueryValue(std::string_view value);

// Appends "&", `key`, "=" and the escaped `value` to `urlparams`.
void appendQueryPair(std::string& urlparams, std::string_view key, std::string_view value);

}  // namespace qvn::api
