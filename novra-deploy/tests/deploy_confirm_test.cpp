// The confirmation every server change asks: what each answer of the dialog
// means.
#include "novra-deploy/deploy_confirm.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "novra-deploy/deploy_state.hpp"

namespace novra::deploy {
namespace {

// Success means the user agreed. A refusal and a dialog that could not be shown are both errors,
// told apart by their code.
TEST(DeployConfirm, EachAnswer) {
  DeployState deploy;
  // No confirm function is set yet, so the change must be refused rather than go ahead unasked.
  EXPECT_EQ(deploy_confirm(deploy, "t", "m", "Go").error().message, "no confirmation dialog in this shell");
  struct Case {
    std::expected<bool, core::ApiError> answer;
    std::string json;  // of the error; empty for success
  } cases[] = {
      {true, ""},
      {false, R"({"code":"invalidArgument","message":"Cancelled.","retryable":false})"},
      {std::unexpected(core::api_error_internal("no display")),
       R"({"code":"internal","message":"the confirmation dialog failed: no display","retryable":false})"},
  };
  for (const auto& c : cases) {
    std::string asked;
    // The function is replaced on each pass, since it refers to that pass's `asked` and case.
    deploy.confirm = [&](const std::string& title, const std::string& message, const std::string& button) {
      asked = title + "|" + message + "|" + button;
      return c.answer;
    };
    auto r = deploy_confirm(deploy, "Update the team server", "Update?", "Update");
    // Title, message and button must arrive unchanged and in this order.
    EXPECT_EQ(asked, "Update the team server|Update?|Update");
    // Success is mapped to an empty text so that one comparison covers both outcomes.
    EXPECT_EQ(r ? std::string() : core::api_error_to_json(r.error()).dump(), c.json);
  }
}

}  // namespace
}  // namespace novra::deploy
