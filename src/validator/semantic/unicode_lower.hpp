// Unicode lower-casing without the interpreter: suggestions compare names without regard
// to case on worker threads that run with the interpreter lock released.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// The text under Unicode's full default lower-case mapping, as Python's str.lower() gives
// it: a code point may become several (U+0130 becomes "i" and a combining dot), and a
// capital sigma becomes the final small sigma when, skipping case-ignorable characters, a
// cased character precedes it and none follows it. Bytes that are not well-formed UTF-8
// are copied unchanged and count as neither cased nor case-ignorable.
std::string unicode_lower(std::string_view utf8);

// The same, replacing the contents of `out`, so that a caller lower-casing many texts
// reuses one buffer.
void unicode_lower_into(std::string_view utf8, std::string& out);

}  // namespace corvane
