/*
 * Reads a chip's request and credential source from JSON and writes the reply back as JSON text.
 * The two read_ functions work on a value inside a document being read; the two _from functions
 * take a finished JSON value, write it out as text and run the same reader over it through
 * reread(), so both ways obey the same rules.
 */
#include "novra-webint/http_request.hpp"

#include <fmt/format.h>

namespace novra::webint {
namespace json = core::json;

// All four fields may be absent: a record with neither `secret` nor `oauth` is accepted here and
// refused by http_auth_header().
json::Result<HttpAuth> read_http_auth(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"secret", "oauth", "scheme", "header"};
  auto r = TRY(json::Record::open(v, "HttpAuth", kFields));
  HttpAuth a;
  a.secret = TRY(r.optional<std::string>("secret"));
  a.oauth = TRY(r.optional<std::string>("oauth"));
  a.scheme = TRY(r.optional<std::string>("scheme"));
  a.header = TRY(r.optional<std::string>("header"));
  return a;
}

json::Result<HttpRequest> read_http_request(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"url", "method", "headers", "body", "json", "auth"};
  // The array form holds all six values, absent ones as null.
  if (v.is_array() && v.size() != std::size(kFields))
    return std::unexpected(v.error(fmt::format("invalid length {}, expected struct HttpRequest with {} elements", v.size(),
                                               std::size(kFields))));
  auto r = TRY(json::Record::open(v, "HttpRequest", kFields));
  HttpRequest q;
  q.url = TRY(r.required<std::string>("url"));
  q.method = TRY(r.optional<std::string>("method"));
  using Headers = std::map<std::string, std::string>;
  q.headers = TRY(r.optional<Headers>("headers")).value_or(Headers{});
  q.body = TRY(r.optional<std::string>("body"));
  q.json = TRY(r.optional<bool>("json")).value_or(false);
  q.auth = TRY(r.optional_with("auth", read_http_auth));
  return q;
}

namespace {
// The result type is taken from what `read` returns, so one body serves both records.
template <typename F>
auto reread(const nlohmann::json& value, F&& read) -> std::expected<typename decltype(read(std::declval<json::ValueRef>()))::value_type, WebintError> {
  auto r = json::read_text(value.dump(), read);
  if (!r) return std::unexpected(WebintError{r.error().message});  // a place in our own re-written text would mislead
  return std::move(*r);
}
}  // namespace

std::expected<HttpRequest, WebintError> http_request_from(const nlohmann::json& value) {
  return reread(value, read_http_request);
}

std::expected<HttpAuth, WebintError> http_auth_from(const nlohmann::json& value) { return reread(value, read_http_auth); }

std::string http_fetch_response_json(const HttpFetchResponse& response) {
  // The ordered type keeps insertion order; nlohmann::json would sort the keys as body, headers,
  // status.
  nlohmann::ordered_json out;
  out["status"] = response.status;
  out["headers"] = nlohmann::ordered_json::object();
  for (const auto& [name, value] : response.headers) out["headers"][name] = value;
  // Carried over as text because `body` is of the other JSON type, whose keys are sorted by name.
  out["body"] = nlohmann::ordered_json::parse(response.body.dump());
  return out.dump();
}

}  // namespace novra::webint
