#pragma once
// What the web commands share: the services start-up gave, the OAuth grants
// on the credential store, and the engines' view of both.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "novra-caps/oauth_tokens.hpp"
#include "src/app/http_client.hpp"
#include "src/command/command_call.hpp"
#include "src/command/command_def.hpp"
#include "novra-webint/bridge_sessions.hpp"
#include "novra-webint/token_post.hpp"
#include "novra-webint/web_env.hpp"
#include "src/webint/webint_commands.hpp"

namespace novra::app::webint {

using namespace novra::webint;

struct WebintContext {
  WebintContext(WebintServices s, std::uint64_t (*system_now)())
      : services(std::move(s)),
        tokens(*services.credentials,
               [this](const std::string& url, const novra::caps::FormPairs& form)
                   -> std::expected<novra::caps::TokenResponse, novra::caps::CapError> {
                 auto client = services.client();
                 if (!client) return std::unexpected(novra::caps::CapError::io(client.error().message));
                 auto reply = oauth_token_post(*client, url, form);
                 if (!reply) return std::unexpected(novra::caps::CapError::io(std::move(reply).error().text));
                 return std::move(*reply);
               },
               services.now_secs ? services.now_secs : system_now) {
    env.credentials = services.credentials.get();
    env.tokens = &tokens;
    env.client = services.client;
  }
  WebintServices services;
  novra::caps::OAuthTokens tokens;
  WebEnv env;
  BridgeRegistry bridges{[this] { return services.http->timeout(30); }};
};

inline const std::string& plugin_id(const CommandCall& c) { return c.get<std::string>("pluginId"); }

// Webhooks and the studio wiki, through the team-server session.
void register_team_commands(CommandTable& table, const std::shared_ptr<WebintContext>& context);
// Bridge sessions to tools on this machine or the network.
void register_bridge_commands(CommandTable& table, const std::shared_ptr<WebintContext>& context);

}  // namespace novra::app::webint
