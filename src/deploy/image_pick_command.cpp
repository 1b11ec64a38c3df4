/*
 * Lets the user choose a server image file, has it checked, and remembers it in DeployState for a
 * later install. The remembered path and tag are what server_deploy_install copies out under the
 * same mutex.
 */
#include "src/deploy/image_pick_command.hpp"

#include <mutex>

#include "novra-core/text.hpp"
#include "src/command/command_call.hpp"
#include "src/command/command_table.hpp"
#include "novra-deploy/deploy_state.hpp"
#include "novra-deploy/image_pick.hpp"
#include "src/deploy/app_deploy.hpp"

namespace novra::app::deploy {

using namespace ::novra::deploy;
namespace {

struct PickedImageReply {
  std::string name;
  std::uint64_t size = 0;
  std::string tag;
};

void write_json(core::json::Writer& w, const PickedImageReply& r) {
  w.begin_object().member("name", r.name).member("size", r.size).member("tag", r.tag).end_object();
}

// The stored pick is replaced only at the end, so a closed dialog or a file that fails the check
// leaves an earlier pick in place.
CommandResult server_deploy_pick_image(CommandCall& c) {
  auto managed = deploy_state_of(c.app());
  if (!managed) return std::unexpected(Failure(managed.error()));
  const std::shared_ptr<DeployState>& state = *managed;
  if (!c.app().dialogs) return std::unexpected(Failure(core::api_error_internal("no file dialogs in this shell")));
  auto picked = c.app().dialogs->pick_file({shell::FileFilter{"Server image", {"tar"}}});
  if (!picked) return std::unexpected(Failure(core::api_error_internal(picked.error().text)));
  // Two layers are tested: the outer one tells whether the dialog worked, the inner one whether a
  // file was chosen. Choosing none is answered with null, not an error.
  if (!*picked) return Reply::null();
  auto checked = deploy_pick_image_task(**picked);
  if (!checked) return std::unexpected(Failure(checked.error()));
  // The name is for the reply alone. A file name need not be valid UTF-8, which JSON text
  // requires, hence the lossy conversion.
  const std::string name = checked->path.has_filename() ? core::utf8_lossy(checked->path.filename().native()) : "";
  {
    // Locked just for the replacement; the dialog and the check, which may take long, run before
    // it.
    std::lock_guard lock(state->mutex);
    state->picked = PickedImage{checked->path, checked->tag};
  }
  return reply_json(PickedImageReply{name, checked->size, checked->tag});
}

}  // namespace

void register_image_pick_command(CommandTable& table) {
  table.add(CommandDef{.name = "server_deploy_pick_image", .runs = Runs::async_blocking, .body = server_deploy_pick_image});
}

}  // namespace novra::app::deploy
