// Base64 as the header decoder needs it: every whole group of four characters becomes three bytes,
// with pad characters dropping the bytes they complete and zero bytes filling the group's end.
#pragma once

#include <string>
#include <string_view>

// Decodes the text in groups of four from its start; a trailing one to three characters are
// ignored, so nothing behind a correctly padded text (the closing "?=" of an encoded word, say)
// reaches the result. The pad character "=" counts as 0, any character outside the alphabet as 63.
// The result is always three bytes per whole group and may hold zero bytes. Never fails.
std::string base64Decode(std::string_view text);
