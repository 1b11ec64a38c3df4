/*
 * Converts the cloud session between its struct, its stored JSON text and the reduced form shown
 * to others. cloud_session_entry_text and parse_cloud_session_entry are the two directions of the
 * stored form, so a member added to one needs its counterpart in the other and in kFields.
 */
#include "novra-cloud/cloud_session.hpp"

namespace novra::cloud {

namespace json = core::json;

json::Result<CloudSession> read_cloud_session(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"access", "refresh", "expiry", "user_id", "email"};
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "struct CloudSession"));
  auto r = TRY(json::Record::open(v, "CloudSession", kFields));
  CloudSession s;
  s.access = TRY(r.required<std::string>("access"));
  s.refresh = TRY(r.required<std::string>("refresh"));
  s.expiry = TRY(r.required<std::uint64_t>("expiry"));
  s.user_id = TRY(r.required<std::string>("user_id"));
  // Email is the one member an entry can do without; a missing token, expiry or user id fails the
  // read.
  s.email = TRY(r.optional<std::string>("email"));
  return s;
}

void write_json(json::Writer& w, const CloudSessionInfo& s) {
  w.begin_object().member("signedIn", s.signedIn).member_opt("email", s.email).member_opt("userId", s.userId).end_object();
}

void write_json(json::Writer& w, const CloudSession& s) {
  w.begin_object()
      .member("access", s.access)
      .member("refresh", s.refresh)
      .member("expiry", s.expiry)
      .member("user_id", s.user_id)
      .member("email", s.email)
      .end_object();
}

std::expected<std::string, core::TextError> cloud_session_entry_text(const CloudSession& s) {
  return json::to_text(s, json::Style::Compact);
}

json::Result<CloudSession> parse_cloud_session_entry(std::string text) {
  return json::read_text(std::move(text), read_cloud_session);
}

CloudSessionInfo cloud_session_info(const std::optional<CloudSession>& session) {
  // No session gives the defaults: signedIn false, and neither email nor user id.
  if (!session) return CloudSessionInfo{};
  return CloudSessionInfo{true, session->email, session->user_id};
}

}  // namespace novra::cloud
