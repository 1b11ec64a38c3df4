/*
 * Builds the Content-Security-Policy text for pages that run chip code and recognises those pages
 * by address. The shell asks is_chip_frame_page first, then chip_of_frame_page for the chip whose
 * files the policy should admit.
 */
#include "shell/content_policy.hpp"

#include <fmt/format.h>

#include "novra-core/percent_coding.hpp"
#include "shell/access/chip_window_rule.hpp"

namespace novra::shell {

std::string chip_frame_policy(const PolicySources& s) {
  const std::string& app = s.app_origin;
  const std::string bound = s.own_chip_files.empty() ? s.bound_files : s.bound_files + " " + s.own_chip_files;
  // Styles may be inline: the kit and the host's components put theirs in
  // <style> elements. WebAssembly (the viewer's decoders) may compile.
  return fmt::format(
      "default-src 'none'; "
      "script-src {0} blob: data: 'wasm-unsafe-eval'; "
      "style-src {0} blob: data: 'unsafe-inline'; "
      "img-src {0} blob: data: {1}; "
      "font-src {0} blob: data:; "
      "media-src {0} blob: data: {1}; "
      "connect-src {0} blob: data: {1}; "
      "worker-src {0} blob:; "
      "frame-src {0} blob:; "
      "object-src 'none'; "
      "base-uri 'none'; "
      "form-action 'none'",
      app, bound);
}

// The sandbox leaves out allow-same-origin, which is what gives the document its opaque origin.
std::string chip_page_policy(const PolicySources& s) { return "sandbox allow-scripts; " + chip_frame_policy(s); }

std::string chip_of_frame_page(std::string_view url) {
  url = url.substr(0, url.find('#'));
  const auto mark = url.find('?');
  if (mark == std::string_view::npos) return {};
  auto chip = core::query_param(url.substr(mark + 1), "chip");
  // The id goes into the policy's source list, so text not in the form of a chip id is dropped.
  if (!chip || !access::chip_id_form(*chip)) return {};
  return std::string(*chip);
}

bool is_chip_frame_page(std::string_view url) {
  if (auto sep = url.find("://"); sep != std::string_view::npos) {
    url = url.substr(sep + 3);
    auto slash = url.find('/');
    url = slash == std::string_view::npos ? std::string_view{} : url.substr(slash);
  }
  return url.substr(0, url.find_first_of("?#")) == kChipFramePage;
}

}  // namespace novra::shell
