#pragma once
// Strict UTF-8 <-> UTF-16 conversion. Entry names travel as UTF-16; Linux file names are
// bytes that we accept only when they are valid UTF-8, so that the conversion is reversible.
#include <optional>
#include <string>
#include <string_view>

namespace peltra::pack {

// Nothing when `text` is not valid UTF-8 (overlong forms, surrogates, code points above
// U+10FFFF, cut-off sequences).
std::optional<std::u16string> utf8_to_utf16(std::string_view text);
// Where the first byte of `text` that begins no valid UTF-8 sequence lies; npos when there is
// none.
size_t invalid_utf8_at(std::string_view text);
// Nothing when `text` holds a surrogate that is not part of a pair.
std::optional<std::string> utf16_to_utf8(std::u16string_view text);

// For messages: `text` with invalid bytes and control characters written as \xNN.
std::string printable(std::string_view text);
// For messages: `name` in UTF-8, with unpaired surrogates as \uNNNN and controls as \xNN.
std::string printable(std::u16string_view name);

} // namespace peltra::pack
