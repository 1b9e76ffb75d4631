// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quilmare {

// The code points of `bytes`, or none when they are not valid UTF-8: a cut
// sequence, an overlong form, a surrogate or a value past U+10FFFF is
// invalid. No bytes give the empty text.
std::optional<std::u32string> decodeUtf8(std::string_view bytes);

// `text` less the white space and newlines at both ends: Unicode category Z,
// U+0009 to U+000D and U+0085.
std::u32string_view trimmingWhitespaceAndNewlines(std::u32string_view text);

// Whether `text`, lower-cased, is `lowerCaseWord`, a word of ASCII letters.
// Of all characters only the ASCII letters lower-case to ASCII letters other
// than "i" and "k", so for such words ASCII case folding is the whole of the
// Unicode mapping.
bool lowerCasedEquals(std::u32string_view text, std::string_view lowerCaseWord);

}  // namespace quilmare
