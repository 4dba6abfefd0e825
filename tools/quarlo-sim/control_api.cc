/*
 * Maps control requests onto calls of one shared SimState, which the handlers reach through a
 * captured pointer. Commands that succeed answer with an empty JSON object, reads with JSON text;
 * a body that cannot be applied or parsed goes through Fail.
 */
#include "control_api.h"

#include "grafana/logger.h"
#include "json_text.h"

namespace quarlo_sim {
namespace {

// Answers 400 with {"message":"..."}. AppendJsonString adds the quotes, so none are written around
// it.
void Fail(httplib::Response& res, const grafana::Error& error) {
  std::string body = "{\"message\":";
  AppendJsonString(&body, error.message());
  body.push_back('}');
  res.status = 400;
  res.set_content(std::move(body), "application/json");
}

}  // namespace

void InstallControlApi(httplib::Server* server, SimState* state) {
  server->Post("/__sim/reset", [state](const httplib::Request&, httplib::Response& res) {
    state->Reset();
    res.set_content("{}", "application/json");
  });
  server->Post("/__sim/config", [state](const httplib::Request& req, httplib::Response& res) {
    if (auto applied = state->ApplyConfig(req.body); !applied) return Fail(res, applied.error());
    res.set_content("{}", "application/json");
  });
  server->Post("/__sim/faults", [state](const httplib::Request& req, httplib::Response& res) {
    auto fault = Fault::Parse(req.body);
    if (!fault) return Fail(res, fault.error());
    // Logged before the Add below, because the move may leave the strings of `fault` empty.
    grafana::log::Info("fault added", {{"path", fault->path}, {"method", fault->method}});
    state->faults.Add(std::move(*fault));
    res.set_content("{}", "application/json");
  });
  server->Post("/__sim/release", [state](const httplib::Request&, httplib::Response& res) {
    state->hangs.Release();
    res.set_content("{}", "application/json");
  });
  server->Get("/__sim/requests", [state](const httplib::Request&, httplib::Response& res) {
    res.set_content(state->log.RequestsJson(), "application/json");
  });
  server->Get("/__sim/stats", [state](const httplib::Request&, httplib::Response& res) {
    res.set_content(state->log.StatsJson(), "application/json");
  });
  server->Get("/__sim/tokens", [state](const httplib::Request&, httplib::Response& res) {
    std::string body = "[";
    for (const std::string& token : state->tokens.Issued()) {
      // A size above 1 means that a token already follows the opening bracket, so an empty list
      // gives "[]".
      if (body.size() > 1) body.push_back(',');
      AppendJsonString(&body, token);
    }
    body.push_back(']');
    res.set_content(std::move(body), "application/json");
  });
}

}  // namespace quarlo_sim
