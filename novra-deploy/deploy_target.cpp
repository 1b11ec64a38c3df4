/*
 * Reads a DeployTarget from JSON and writes it back. A field added to the struct has to be added
 * to the name list, the reads and the writer together, or saved lists would no longer load or
 * would lose it.
 */
#include "novra-deploy/deploy_target.hpp"

namespace novra::deploy {
namespace json = core::json;

json::Result<DeployTarget> read_deploy_target(json::ValueRef v) {
  // The order matters, because a target given as an array has its values in this order.
  static constexpr std::string_view kFields[] = {"id",      "label",     "sshHost",   "sshPort",
                                                 "sshUser", "serverUrl", "projectDir"};
  auto r = TRY(json::Record::open(v, "DeployTarget", kFields));
  DeployTarget t;
  t.id = TRY(r.required<std::string>("id"));
  t.label = TRY(r.required<std::string>("label"));
  t.sshHost = TRY(r.required<std::string>("sshHost"));
  // The struct's default of 22 doesn't stand in here: a target without a port is an error.
  t.sshPort = TRY(r.required<std::uint16_t>("sshPort"));
  t.sshUser = TRY(r.required<std::string>("sshUser"));
  t.serverUrl = TRY(r.required<std::string>("serverUrl"));
  t.projectDir = TRY(r.required<std::string>("projectDir"));
  return t;
}

void write_json(json::Writer& w, const DeployTarget& t) {
  w.begin_object()
      .member("id", t.id)
      .member("label", t.label)
      .member("sshHost", t.sshHost)
      .member("sshPort", t.sshPort)
      .member("sshUser", t.sshUser)
      .member("serverUrl", t.serverUrl)
      .member("projectDir", t.projectDir)
      .end_object();
}

}  // namespace novra::deploy
