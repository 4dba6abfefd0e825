// UTF-8 as Grafana's side expects it. Protobuf string fields (query errors,
// health messages) must hold valid UTF-8, or the host's gRPC client refuses
// the whole reply; texts from outside (a service's error body, an event)
// may hold anything. Invalid bytes are replaced as Go's decoders replace
// them: each byte that begins no valid sequence becomes one U+FFFD. This is
// the one UTF-8 encoder and decoder of the code base. Pure functions; any
// thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace grafana {

// Length of the well-formed UTF-8 sequence at the start of `s` (1 to 4), or
// 0 when `s` is empty or starts with a byte that begins no valid sequence
// (overlong forms, surrogates and code points past U+10FFFF are invalid).
size_t Utf8SequenceLength(std::string_view s);

bool IsValidUtf8(std::string_view s);

// Appends the UTF-8 form of `code_point`; a surrogate (U+D800 to U+DFFF) or
// a value past U+10FFFF, which has none, is written as U+FFFD, as Go's
// utf8.AppendRune does.
void AppendUtf8(std::string* out, char32_t code_point);

// The longest prefix of `s` of at most `max` bytes that does not end inside
// a UTF-8 sequence: the cut steps back over at most three continuation
// bytes (the most a valid sequence has), so invalid text loses no more.
size_t Utf8CutPoint(std::string_view s, size_t max);

// Appends `s` with each byte that begins no valid sequence replaced by U+FFFD.
void AppendValidUtf8(std::string* out, std::string_view s);

// `s` made valid in place; unchanged (and not copied) when it already is.
void MakeValidUtf8(std::string* s);

}  // namespace grafana
