#include "sim_server.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "connections.h"
#include "control_api.h"
#include "grafana/ascii.h"
#include "grafana/logger.h"
#include "json_text.h"
#include "tls_cert.h"

namespace quarlo_sim {
namespace {

constexpr size_t kThreads = 256;
constexpr size_t kMaxBody = 512u << 20;  // a config with a large event list

// Headers the library adds to a request itself; the client did not send them.
bool IsLibraryHeader(std::string_view name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

// Cuts the last non-empty line of `body` in half and drops the LF after it,
// so the client meets an unfinished line at the end.
void TruncateLastLine(std::string* body) {
  size_t end = body->size();
  while (end > 0 && (*body)[end - 1] == '\n') --end;
  if (end == 0) return;
  size_t start = body->rfind('\n', end - 1);
  start = start == std::string::npos ? 0 : start + 1;
  body->resize(start + (end - start) / 2);
}

// Sends the generated page piece by piece: the header line, then the one
// event line again and again, so that a page of any size costs only its
// event line.
void ServeWideEvents(const WideEvents& wide, httplib::Response& res) {
  auto header = std::make_shared<const std::string>(wide.HeaderLine());
  auto line = std::make_shared<const std::string>(wide.EventLine());
  const size_t total = header->size() + static_cast<size_t>(wide.events) * line->size();
  constexpr size_t kPiece = size_t{64} << 10;
  res.status = 200;
  res.set_content_provider(total, "application/x-ndjson",
                           [header, line](size_t offset, size_t length, httplib::DataSink& sink) {
                             if (offset < header->size()) {
                               return sink.write(header->data() + offset, header->size() - offset);
                             }
                             const size_t at = (offset - header->size()) % line->size();
                             return sink.write(line->data() + at, std::min({kPiece, line->size() - at, length}));
                           });
}

// Applies a fault's edits to the header line (the first line) of a page.
void EditHeaderLine(const Fault& fault, std::string* body) {
  const size_t end = body->find('\n');
  if (end == std::string::npos || end == 0 || (*body)[0] != '{') return;
  std::string head = body->substr(0, end);
  // The string value of `key` inside the job object, as [begin, end) of head.
  auto find_value = [&](std::string_view key) -> std::pair<size_t, size_t> {
    const std::string quoted_key = "\"" + std::string(key) + "\":\"";
    const size_t at = head.find(quoted_key);
    if (at == std::string::npos) return {std::string::npos, std::string::npos};
    const size_t begin = at + quoted_key.size();
    // The simulator writes ids and statuses of its own: no escaped quotes.
    return {begin, head.find('"', begin)};
  };
  auto replace_value = [&](std::string_view key, const std::string& text) {
    auto [begin, close] = find_value(key);
    if (close == std::string::npos) return;
    std::string json;
    AppendJsonString(&json, text);
    head.replace(begin - 1, close - begin + 2, json);
  };
  if (fault.job_id) replace_value("id", *fault.job_id);
  if (fault.job_status) replace_value("status", *fault.job_status);
  if (fault.job_id_bytes > 0) {
    auto [begin, close] = find_value("id");
    const size_t want = static_cast<size_t>(fault.job_id_bytes);
    if (close != std::string::npos && want > close - begin) head.insert(close, want - (close - begin), 'x');
  }
  if (fault.header_padding_bytes > 0) {
    std::string padding = "\"padding\":[0";
    while (padding.size() + 2 < static_cast<size_t>(fault.header_padding_bytes)) padding.append(",0");
    padding.append("]");
    if (head != "{}") padding.push_back(',');
    head.insert(1, padding);
  }
  body->replace(0, end, head);
}

std::string Hex(size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[n & 15]);
    n >>= 4;
  } while (n != 0);
  return out;
}

// `body` with each "{header}" replaced by `value`; `value` alone without a body.
std::string EchoHeader(const std::optional<std::string>& body, const std::string& value) {
  if (!body) return value;
  constexpr std::string_view kMark = "{header}";
  std::string out;
  size_t from = 0;
  for (size_t at; (at = body->find(kMark, from)) != std::string::npos; from = at + kMark.size()) {
    out.append(*body, from, at - from);
    out += value;
  }
  out.append(*body, from);
  return out;
}

}  // namespace

grafana::Result<std::unique_ptr<SimServer>> SimServer::Create(SimState* state, const TlsSetup* tls, bool verbose) {
  std::unique_ptr<httplib::Server> server;
  if (!tls) {
    server = std::make_unique<httplib::Server>();
  } else if (tls->self_signed) {
    auto cert = SelfSignedCert::Generate();
    if (!cert) return std::unexpected(cert.error());
    // The TLS context takes its own references; ours are freed on return.
    server = std::make_unique<httplib::SSLServer>(cert->cert.get(), cert->key.get());
  } else {
    server = std::make_unique<httplib::SSLServer>(tls->cert_file.c_str(), tls->key_file.c_str());
  }
  if (!server->is_valid()) return grafana::Fail("cannot set up TLS with the given certificate and key");
  return std::unique_ptr<SimServer>(new SimServer(state, std::move(server), verbose));
}

SimServer::SimServer(SimState* state, std::unique_ptr<httplib::Server> server, bool verbose)
    : state_(state), server_(std::move(server)), service_(state), verbose_(verbose) {
  server_->new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
  server_->set_keep_alive_max_count(100000);
  server_->set_payload_max_length(kMaxBody);
  server_->set_tcp_nodelay(true);
  InstallRoutes();
}

void SimServer::InstallRoutes() {
  InstallControlApi(server_.get(), state_);
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { HandleService(req, res); };
  // Everything else is the service's; the catch-all routes come after the control routes.
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Patch(".*", handler);
  server_->Delete(".*", handler);
  server_->Options(".*", handler);
  if (verbose_) {
    server_->set_logger([](const httplib::Request& req, const httplib::Response& res) {
      grafana::log::Debug("request", {{"method", req.method}, {"path", req.path}, {"status", res.status}});
    });
  }
}

grafana::Result<int> SimServer::Bind(const std::string& host, int port) {
  if (port == 0) {
    int bound = server_->bind_to_any_port(host);
    if (bound <= 0) return grafana::Fail("cannot listen on " + host);
    return bound;
  }
  if (!server_->bind_to_port(host, port)) return grafana::Fail("cannot listen on " + host + ":" + std::to_string(port));
  return port;
}

bool SimServer::Serve() {
  const bool ok = server_->listen_after_bind();
  serve_ended_.store(true);
  return ok;
}

void SimServer::Stop() {
  {
    std::lock_guard lock(stop_mu_);
    if (stopping_) return;
    stopping_ = true;
  }
  stop_cv_.notify_all();
  state_->hangs.Close();
  // A stop that comes before Serve() got going would be lost; wait for it briefly.
  for (int i = 0; i < 1000 && !server_->is_running() && !serve_ended_.load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  server_->stop();
  ShutdownAllConnections();
}

bool SimServer::stopping() {
  std::lock_guard lock(stop_mu_);
  return stopping_;
}

bool SimServer::SleepFor(int64_t ms) {
  std::unique_lock lock(stop_mu_);
  return !stop_cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

void SimServer::HandleService(const httplib::Request& req, httplib::Response& res) {
  const std::string_view target = req.target;
  const size_t question = target.find('?');
  const std::string_view path = target.substr(0, question);
  const std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  if (path.starts_with(kControlPrefix)) {
    res.status = 404;
    res.set_content(R"({"message":"unknown control call"})", "application/json");
    return;
  }
  RecordedRequest record;
  record.method = req.method;
  record.path = std::string(path);
  record.query = std::string(query);
  for (const auto& [name, value] : req.headers) {
    if (!IsLibraryHeader(name)) record.headers.emplace_back(grafana::ascii::ToLower(name), value);
  }
  record.body = req.body;
  const size_t index = state_->log.Add(std::move(record));
  SearchService::Count(&state_->log, path);

  const auto fault = state_->faults.Take(req.method, path, query);
  if (!fault) return service_.Handle(req, path, index, /*stream_pages=*/true, res);
  if (verbose_) grafana::log::Debug("applying fault", {{"method", req.method}, {"path", std::string(path)}});

  if (fault->delay_ms > 0 && !SleepFor(fault->delay_ms)) {
    AbortConnection(req);
    return;
  }
  if (fault->hang) {
    state_->hangs.Wait();
    AbortConnection(req);
    return;
  }
  if (fault->reset && !fault->partial_body) {
    AbortConnection(req);
    return;
  }
  if (fault->wide_events) {
    ServeWideEvents(*fault->wide_events, res);
    return;
  }
  const std::string content_type = fault->content_type.empty() ? "application/json" : fault->content_type;
  if (!fault->redirect.empty()) {
    res.status = fault->status >= 300 && fault->status < 400 ? fault->status : 302;
    res.set_header("Location", fault->redirect);
    res.set_content(fault->body.value_or(""), content_type.c_str());
  } else if (fault->echo_body) {
    res.status = fault->status != 0 ? fault->status : 200;
    res.set_content(req.body, content_type.c_str());
  } else if (fault->echo_body_as_string) {
    res.status = fault->status != 0 ? fault->status : 200;
    std::string wrapped = "{\"error\":";
    AppendJsonString(&wrapped, req.body);
    wrapped.push_back('}');
    res.set_content(wrapped, content_type.c_str());
  } else if (!fault->echo_header.empty()) {
    res.status = fault->status != 0 ? fault->status : 200;
    res.set_content(EchoHeader(fault->body, req.get_header_value(fault->echo_header)), content_type.c_str());
  } else if (fault->status != 0 || fault->body) {
    res.status = fault->status != 0 ? fault->status : 200;
    res.set_content(fault->body.value_or(""), content_type.c_str());
  } else {
    const bool alters_body = fault->truncate_last_line || fault->reset || fault->drip_bytes_per_s > 0 ||
                             fault->endless || fault->declared_length || fault->endless_trailers ||
                             fault->header_padding_bytes > 0 || fault->job_id_bytes > 0 || fault->job_id ||
                             fault->job_status;
    service_.Handle(req, path, index, /*stream_pages=*/!alters_body, res);
    if (res.status == 200) EditHeaderLine(*fault, &res.body);
  }
  if (fault->truncate_last_line) TruncateLastLine(&res.body);
  if (fault->endless_trailers) {
    // The body as one chunk, the last chunk, then trailer lines that never
    // end. The chunked framing is written here, since the library writes no
    // trailers of its own.
    auto body = std::make_shared<std::string>(std::move(res.body));
    res.body.clear();
    std::string type = res.get_header_value("Content-Type");
    res.headers.erase("Content-Type");
    res.set_header("Transfer-Encoding", "chunked");
    res.set_header("Trailer", "X-Filler");
    auto trailers = std::make_shared<std::string>();
    while (trailers->size() < (size_t{64} << 10)) trailers->append("X-Filler: " + std::string(1000, 'f') + "\r\n");
    res.set_content_provider(type.empty() ? "application/octet-stream" : type.c_str(),
                             [body, trailers](size_t offset, httplib::DataSink& sink) {
                               if (offset > 0) return sink.write(trailers->data(), trailers->size());
                               std::string head;
                               if (!body->empty()) head = Hex(body->size()) + "\r\n" + *body + "\r\n";
                               head += "0\r\n";
                               return sink.write(head.data(), head.size());
                             });
    return;
  }
  if (!fault->reset && fault->drip_bytes_per_s == 0 && !fault->endless && !fault->declared_length) return;

  // Send the body through a provider: slowly, without end, or only in part
  // (or short of an announced length) before closing.
  auto body = std::make_shared<std::string>(std::move(res.body));
  res.body.clear();
  const std::string type = res.get_header_value("Content-Type");
  res.headers.erase("Content-Type");
  const bool cut = fault->reset;
  const size_t send = cut ? std::min<size_t>(static_cast<size_t>(*fault->partial_body), body->size()) : body->size();
  // A cut body declares more than it sends, so the client knows it was cut.
  const size_t declared = fault->declared_length ? static_cast<size_t>(*fault->declared_length)
                          : cut                  ? std::max(body->size(), send + 1)
                                                 : body->size();
  const int64_t rate = fault->drip_bytes_per_s;
  // Without a rate an endless answer goes out in pieces of about 64 KiB.
  const size_t chunk = rate > 0        ? std::max<size_t>(1, static_cast<size_t>(rate / 20))
                       : fault->endless ? size_t{64} << 10
                                        : std::max<size_t>(1, send);
  const int64_t pause_ms = rate > 0 ? std::max<int64_t>(1, static_cast<int64_t>(chunk) * 1000 / rate) : 0;
  const char* const body_type = type.empty() ? "application/octet-stream" : type.c_str();
  if (fault->endless) {
    // Chunked, so that no length tells the client what it will never get.
    auto filler = std::make_shared<std::string>();
    while (filler->size() < chunk) filler->append(*fault->endless);
    res.set_chunked_content_provider(
        body_type, [this, body, chunk, pause_ms, filler](size_t offset, httplib::DataSink& sink) {
          if (offset > 0 && !SleepFor(pause_ms)) return false;
          if (offset >= body->size()) return sink.write(filler->data(), filler->size());
          return sink.write(body->data() + offset, std::min(chunk, body->size() - offset));
        });
    return;
  }
  res.set_content_provider(
      declared, body_type, [this, body, send, chunk, pause_ms](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset >= send) return false;  // a cut or short body: close the connection
        if (offset > 0 && pause_ms > 0 && !SleepFor(pause_ms)) return false;
        const size_t n = std::min(chunk, send - offset);
        return sink.write(body->data() + offset, n);
      });
}

}  // namespace quarlo_sim
