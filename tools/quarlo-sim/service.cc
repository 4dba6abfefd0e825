/*
 * Routes a request by its raw path to the login, OAuth token, query, cancel or saved-list code,
 * and writes the answer into the response. The token endpoints compare the credentials sent with
 * the current config and issue tokens, which the other endpoints then demand as bearer tokens. A
 * query finds or creates a job, cuts a page from it and sends that page either whole or in pieces.
 * Handlers take their own copy of the config where they need one, so a request works with one set
 * of settings from there on.
 */
#include "service.h"

#include <simdjson.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <optional>

#include "form_body.h"
#include "json_text.h"

namespace quarlo_sim {
namespace {

constexpr std::string_view kLoginPath = "/api/v1/auth/login";
constexpr std::string_view kOAuthJsonPath = "/oauth/token";
constexpr std::string_view kSearchPrefix = "/api/v1/m/default_search/search/";
// Extends kSearchPrefix, so cancel paths get through the prefix test in Handle.
constexpr std::string_view kJobsPrefix = "/api/v1/m/default_search/search/jobs/";
constexpr std::string_view kCancelSuffix = "/cancel";
constexpr uint64_t kDefaultLimit = 10000;
// 256 << 10 is 262144 bytes, the size handed to AppendEvents for one step of a streamed page.
constexpr size_t kPieceBytes = 256 << 10;

void Answer(httplib::Response& res, int status, std::string body, const char* type = "application/json") {
  res.status = status;
  // Moved in rather than set_content(), which copies: pages run to megabytes.
  res.body = std::move(body);
  res.set_header("Content-Type", type);
}

void Message(httplib::Response& res, int status, std::string_view message) {
  std::string body = "{\"message\":";
  AppendJsonString(&body, message);
  body.push_back('}');
  Answer(res, status, std::move(body));
}

// "/oauth2/<server id>/v1/token" with a non-empty id without slashes.
bool IsOAuthFormPath(std::string_view path) {
  constexpr std::string_view kPrefix = "/oauth2/", kSuffix = "/v1/token";
  if (!path.starts_with(kPrefix) || !path.ends_with(kSuffix)) return false;
  // Rejects an empty id and also "/oauth2/v1/token", where prefix and suffix share a slash. That
  // path has 16 characters against 8 + 9 = 17, so the subtraction below would wrap around.
  if (path.size() <= kPrefix.size() + kSuffix.size()) return false;
  std::string_view id = path.substr(kPrefix.size(), path.size() - kPrefix.size() - kSuffix.size());
  return id.find('/') == std::string_view::npos;
}

// The job id of a cancel path, or none.
std::optional<std::string_view> CancelJobId(std::string_view path) {
  if (!path.starts_with(kJobsPrefix) || !path.ends_with(kCancelSuffix)) return std::nullopt;
  // As in IsOAuthFormPath, this rules out an empty id and a slash shared by prefix and suffix,
  // before the lengths are subtracted.
  if (path.size() <= kJobsPrefix.size() + kCancelSuffix.size()) return std::nullopt;
  std::string_view id = path.substr(kJobsPrefix.size(), path.size() - kJobsPrefix.size() - kCancelSuffix.size());
  if (id.find('/') != std::string_view::npos) return std::nullopt;
  // The id is a view into `path` and must not outlive the text behind it.
  return id;
}

// Yields no value for an empty text, a sign, trailing characters or a number beyond 64 bits. The
// type is unsigned, so from_chars does not accept "-1".
std::optional<uint64_t> ParseCount(const std::string& text) {
  uint64_t v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

// Takes absolute numbers, with fractions and a minus sign allowed. A form such as "-1h" fails
// because parsing stops at the h, and the isfinite test catches "inf" and "nan", which from_chars
// itself accepts.
std::optional<double> ParseSeconds(const std::string& text) {
  double v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

double NowSeconds() { return static_cast<double>(NowUnixMillis()) / 1000.0; }

// Reads the string members of a JSON object body into `fields` (a repeated
// name keeps its last value); false when the body is not a JSON object.
bool JsonStringFields(std::string_view body, std::vector<std::pair<std::string, std::string>>* fields) {
  // The on-demand parser checks only what it reads, so the whole body is validated first.
  if (!IsValidJson(body)) return false;
  simdjson::ondemand::parser parser;
  simdjson::padded_string padded(body);
  simdjson::ondemand::document doc;
  simdjson::ondemand::object obj;
  if (parser.iterate(padded).get(doc) || doc.get_object().get(obj)) return false;
  for (auto field : obj) {
    std::string_view key, value;
    if (field.unescaped_key().get(key)) return false;
    if (field.value().get_string().get(value)) continue;  // only texts matter here
    std::string name(key);
    // Removing the earlier entry and appending the new one moves a repeated name to the end:
    // {"a":"1","b":"2","a":"3"} gives b=2, a=3. A later value that is not a text was skipped above
    // and leaves the earlier text in place.
    std::erase_if(*fields, [&](const auto& f) { return f.first == name; });
    fields->emplace_back(std::move(name), std::string(value));
  }
  return true;
}

std::string FieldsJson(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out = "{";
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out.push_back(',');
    AppendJsonString(&out, fields[i].first);
    out.push_back(':');
    AppendJsonString(&out, fields[i].second);
  }
  out.push_back('}');
  return out;
}

// Returns a pointer into `fields`, or null if the name is absent. The pointer holds only as long
// as the vector is not changed. If a name occurs twice, the first entry counts.
const std::string* Find(const std::vector<std::pair<std::string, std::string>>& fields, std::string_view name) {
  for (const auto& f : fields) {
    if (f.first == name) return &f.second;
  }
  return nullptr;
}

}  // namespace

// Looks at the path alone, so a GET on the login path or a cancel of an unknown job counts as
// well. Job creations are counted in Query, since the path does not tell whether a query creates a
// job or reads an existing one.
void SearchService::Count(RequestLog* log, std::string_view path) {
  if (path == kLoginPath) log->CountLogin();
  else if (path == kOAuthJsonPath || IsOAuthFormPath(path)) log->CountOAuth();
  else if (CancelJobId(path)) log->CountCancel();
}

// The checks run in a fixed order: an unknown path gives 404, then a wrong method 405, then a
// missing or invalid token 401. The token endpoints are handled before the token check, because a
// client has no token yet when it calls them.
void SearchService::Handle(const httplib::Request& req, std::string_view path, size_t record_index,
                           bool stream_pages, httplib::Response& res) {
  const bool post = req.method == "POST";
  const bool get = req.method == "GET" || req.method == "HEAD";
  if (path == kLoginPath) {
    if (!post) return Message(res, 405, "method not allowed");
    return Login(req, record_index, res);
  }
  if (path == kOAuthJsonPath || IsOAuthFormPath(path)) {
    if (!post) return Message(res, 405, "method not allowed");
    // The second argument selects form decoding: it is true for the "/oauth2/<server id>/v1/token"
    // paths and false for kOAuthJsonPath.
    return OAuthToken(req, path != kOAuthJsonPath, record_index, res);
  }
  if (!path.starts_with(kSearchPrefix)) return Message(res, 404, "not found");
  const auto cancel_id = CancelJobId(path);
  const bool query = path == std::string(kSearchPrefix) + "query";
  const bool saved = path == std::string(kSearchPrefix) + "saved";
  if (!cancel_id && !query && !saved) return Message(res, 404, "not found");
  if ((cancel_id && !post) || (!cancel_id && !get)) return Message(res, 405, "method not allowed");
  if (!Authorized(req)) return Message(res, 401, "Unauthorized");
  if (cancel_id) return Cancel(*cancel_id, res);
  if (query) return Query(req, stream_pages, res);
  return Saved(res);
}

bool SearchService::Authorized(const httplib::Request& req) const {
  constexpr std::string_view kBearer = "Bearer ";
  // A request with two Authorization headers is refused, since get_header_value would return one
  // of them and hide the other.
  if (req.get_header_value_count("Authorization") != 1) return false;
  const std::string value = req.get_header_value("Authorization");
  // The comparison is case-sensitive and includes the space, so "bearer x" does not pass.
  if (!std::string_view(value).starts_with(kBearer)) return false;
  return state_->tokens.Valid(std::string_view(value).substr(kBearer.size()));
}

void SearchService::Login(const httplib::Request& req, size_t record_index, httplib::Response& res) {
  std::vector<std::pair<std::string, std::string>> fields;
  if (!JsonStringFields(req.body, &fields)) return Message(res, 400, "request body must be a JSON object");
  // Recorded before the credentials are compared, so that refused logins show their fields in the
  // log too.
  state_->log.SetFields(record_index, FieldsJson(fields));
  const SimConfig config = state_->Config();
  const std::string* user = Find(fields, "username");
  const std::string* password = Find(fields, "password");
  if (!user || !password || *user != config.client_id || *password != config.client_secret) {
    return Message(res, 401, "Unauthorized");
  }
  std::string body = "{\"token\":";
  AppendJsonString(&body, state_->tokens.IssueJwt(*user, config.token_lifetime_s));
  body.push_back('}');
  Answer(res, 200, std::move(body));
}

// Both body formats end up in the same list of fields, and the checks below are shared. A JSON
// body that is not an object is answered with 400 and leaves no fields in the record. The grant
// type is checked before the credentials, so a request wrong in both gets 400, not 401.
void SearchService::OAuthToken(const httplib::Request& req, bool form, size_t record_index, httplib::Response& res) {
  std::vector<std::pair<std::string, std::string>> fields;
  if (form) {
    fields = DecodeForm(req.body);
    state_->log.SetFields(record_index, FieldsJson(fields));
  } else {
    if (!JsonStringFields(req.body, &fields)) {
      return Answer(res, 400, R"({"error":"invalid_request","error_description":"body must be a JSON object"})");
    }
    state_->log.SetFields(record_index, FieldsJson(fields));
  }
  const SimConfig config = state_->Config();
  const std::string* grant = Find(fields, "grant_type");
  if (!grant || *grant != "client_credentials") {
    return Answer(res, 400, R"({"error":"unsupported_grant_type"})");
  }
  const std::string* id = Find(fields, "client_id");
  const std::string* secret = Find(fields, "client_secret");
  if (!id || !secret || *id != config.client_id || *secret != config.client_secret) {
    return Answer(res, 401, R"({"error":"access_denied","error_description":"Unauthorized"})");
  }
  std::string body = "{\"access_token\":";
  AppendJsonString(&body, state_->tokens.IssueOpaque(config.token_lifetime_s));
  body.append(",\"expires_in\":");
  AppendInt(&body, config.token_lifetime_s);
  body.append(",\"token_type\":\"Bearer\"}");
  Answer(res, 200, std::move(body));
}

// The offset and limit are parsed first, so a malformed number is refused before a job is created
// or counted. If several selectors are given, jobId wins over queryId, and queryId over query.
void SearchService::Query(const httplib::Request& req, bool stream_pages, httplib::Response& res) {
  uint64_t offset = 0, limit = kDefaultLimit;
  if (req.has_param("offset")) {
    auto v = ParseCount(req.get_param_value("offset"));
    if (!v) return Message(res, 400, "invalid offset");
    offset = *v;
  }
  if (req.has_param("limit")) {
    auto v = ParseCount(req.get_param_value("limit"));
    if (!v) return Message(res, 400, "invalid limit");
    limit = *v;
  }
  const SimConfig config = state_->Config();
  std::optional<Job> job;
  if (req.has_param("jobId")) {
    // Reads an existing job, so nothing is added to the count of created jobs.
    job = state_->jobs.Find(req.get_param_value("jobId"));
    if (!job) return Message(res, 404, "job not found");
  } else if (req.has_param("queryId")) {
    if (!config.saved_ids.contains(req.get_param_value("queryId"))) {
      return Message(res, 404, "saved search not found");
    }
    const double now = NowSeconds();
    // A saved search covers the last 3600 seconds; earliest and latest parameters are not read in
    // this branch.
    job = state_->jobs.Create(config.events, now - 3600, now, config.job_delay_ms);
    state_->log.CountJob();
  } else if (req.has_param("query")) {
    const double now = NowSeconds();
    // Each bound falls back on its own: with only `latest` given, `earliest` stays one hour before
    // now. Both are parsed before Create, so a malformed one leaves no job behind.
    double earliest = now - 3600, latest = now;
    if (req.has_param("earliest")) {
      auto v = ParseSeconds(req.get_param_value("earliest"));
      if (!v) return Message(res, 400, "invalid earliest");
      earliest = *v;
    }
    if (req.has_param("latest")) {
      auto v = ParseSeconds(req.get_param_value("latest"));
      if (!v) return Message(res, 400, "invalid latest");
      latest = *v;
    }
    job = state_->jobs.Create(config.events, earliest, latest, config.job_delay_ms);
    state_->log.CountJob();
  } else {
    return Message(res, 400, "one of query, queryId or jobId is required");
  }
  auto page = std::make_shared<const Page>(MakePage(*job, config, offset, limit, std::chrono::steady_clock::now()));
  res.status = 200;
  if (!stream_pages) return Answer(res, 200, page->ToString(), "application/x-ndjson");
  // Written piece by piece into a small reused buffer: a whole 10 000-event
  // page in fresh memory costs more in page faults than the copying itself.
  auto next = std::make_shared<size_t>(page->begin);
  // The server calls this repeatedly after Query has returned, so the lambda shares ownership of
  // the page and of the position. The length announced here must equal the bytes of all pieces
  // together. The inner `offset` counts bytes already sent, unlike the event offset of the query;
  // it serves only to spot the first call, while *next tells which event follows.
  res.set_content_provider(page->size(), "application/x-ndjson",
                           [page, next](size_t offset, size_t, httplib::DataSink& sink) {
                             // One buffer per thread, so parallel downloads do not mix; clear()
                             // keeps its capacity for the next piece.
                             thread_local std::string piece;
                             piece.clear();
                             if (offset == 0) piece.append(page->header);
                             *next = page->AppendEvents(*next, kPieceBytes, &piece);
                             // A failed write returns false, which makes the server stop calling
                             // the provider.
                             return sink.write(piece.data(), piece.size());
                           });
}

void SearchService::Cancel(std::string_view job_id, httplib::Response& res) {
  if (!state_->jobs.Cancel(job_id)) return Message(res, 404, "job not found");
  Answer(res, 200, "{}");
}

void SearchService::Saved(httplib::Response& res) {
  const SimConfig config = state_->Config();
  std::string body = "{\"items\":[";
  for (size_t i = 0; i < config.saved_items.size(); ++i) {
    if (i) body.push_back(',');
    // The items are JSON texts already and go in unquoted. With none configured the answer is
    // {"items":[]}.
    body.append(config.saved_items[i]);
  }
  body.append("]}");
  Answer(res, 200, std::move(body));
}

}  // namespace quarlo_sim
