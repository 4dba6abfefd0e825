// Data links from the data source's settings: jsonData "dataLinks" is a list
// of entries {"field", "title", "url", "datasourceUid", "datasourceName",
// "query"}. Every column named `field` offers the entry's link on its
// values, in the results frame of every format. An entry with a
// "datasourceUid" is an internal link that opens that data source with the
// query {"query": <"query", default "${__value.raw}">}; otherwise it opens
// "url" (Grafana fills ${__value.raw} with the value shown).
//
// An unusable entry (not an object; "field" or "title" missing or empty;
// neither "url" nor "datasourceUid"; a member that is not text) is left out
// with the Warn line "ignoring data link" (index, reason), and a "dataLinks"
// that is not a list with "ignoring data links" (reason): the data source
// still loads, since one incomplete link must not take every query down.
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <vector>

#include "grafana/frame.h"
#include "quarlo/json_value.h"

namespace quarlo {

struct DataLinkSetting {
  std::string field;  // the column that carries the link
  grafana::DataLink link;

  bool operator==(const DataLinkSetting&) const = default;
};

// The usable entries of `links` (the "dataLinks" value), in their order.
std::vector<DataLinkSetting> DecodeDataLinks(const JsonValue& links);

// Adds each link to the config of every column of its field.
void AttachDataLinks(grafana::Frame& frame, const std::vector<DataLinkSetting>& links);

}  // namespace quarlo
