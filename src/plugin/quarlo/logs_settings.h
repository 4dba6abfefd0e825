// The logs members of a data source's jsonData ("messageField",
// "levelField"), decoded with the rest of the settings (settings.h) and read
// by the logs form of the results frame (logs_frame.h). A plain value;
// any thread.
#pragma once

#include <string>

namespace quarlo {

// The logs members of a data source's jsonData, decoded with the rest of the
// settings (settings.h); an absent, null or empty member keeps its default.
struct LogsSettings {
  std::string message_field = "_raw";
  std::string level_field = "level";
};

}  // namespace quarlo
