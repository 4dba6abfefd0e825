// UTF-8 as Grafana's side expects it. Protobuf string fields (query errors,
// health messages) must hold valid UTF-8, or the host's gRPC client refuses
// the whole reply; texts from outside (a service's error body, an event)
// may hold anything. Invalid bytes are replaced as Go's decoders replace
// them: each byte that begins no valid sequence becomes one U+FFFD. Pure
// functions; any thread.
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

// Appends `s` with each byte that begins no valid sequence replaced by U+FFFD.
void AppendValidUtf8(std::string* out, std::string_view s);

// `s` made valid in place; unchanged (and not copied) when it already is.
void MakeValidUtf8(std::string* s);

}  // namespace grafana
