// The repair of result-page text that simdjson refused: any bytes inside a
// JSON string, repaired, must read exactly as Go's rules read the original
// (the Go-rules decoder of go_json.h, an independent reading), and the
// repaired text must be valid UTF-8 that needs no further repair. Texts
// outside strings are checked for the last two only.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "grafana/utf8.h"
#include "quarlo/go_json.h"
#include "quarlo/json_repair.h"
#include "quarlo/json_value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::QuietCheckedLogs();
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  std::string repaired;
  if (quarlo::RepairJsonText(input, &repaired)) {
    FUZZ_CHECK(grafana::IsValidUtf8(repaired), "repaired text is not UTF-8");
    std::string again;
    FUZZ_CHECK(!quarlo::RepairJsonText(repaired, &again), "repaired text needed another repair");
  } else {
    FUZZ_CHECK(grafana::IsValidUtf8(input), "invalid UTF-8 was left unrepaired");
  }

  // The input as the contents of one string member.
  const std::string document = "{\"s\":\"" + std::string(input) + "\"}";
  std::string go_text = "(unset)";
  const quarlo::gojson::Member members[] = {{"s", &go_text}};
  if (!quarlo::gojson::Decode(document, {"fuzz", "Doc"}, members)) return 0;  // not one string: nothing to compare
  std::string text = document;
  if (std::string fixed; quarlo::RepairJsonText(document, &fixed)) text = std::move(fixed);
  auto parsed = quarlo::ParseJson(text);
  FUZZ_CHECK(parsed.has_value(), "Go's rules read the string, simdjson refused it repaired: " + text);
  const quarlo::JsonValue* s = parsed->Find("s");
  FUZZ_CHECK(s != nullptr && s->is_string(), parsed->ToJson());
  FUZZ_CHECK(s->as_string() == go_text, "repaired: " + s->as_string() + "\nGo: " + go_text);
  return 0;
}
