/*
 * Turns a target and a script into one ssh process and its result into text the caller can judge.
 * ssh_run builds its arguments with ssh_command and passes every exit code through; a caller that
 * wants a message for a failed run gives the same output to ssh_error_explain.
 */
#include "novra-deploy/ssh_runner.hpp"

#include "novra-core/text.hpp"
#include "platform/run_process.hpp"
#include "novra-deploy/shell_quote.hpp"

namespace novra::deploy {

std::string ssh_exe_path(std::string_view tool) { return std::string(tool); }

// BatchMode turns prompts into failures, and IdentitiesOnly keeps keys held by an agent from being
// offered. A connection attempt ends after 10 seconds; a silent connection is dropped after about
// 15 x 4 = 60 seconds. The script is quoted because the host's login shell reads the command
// first, and sh must still receive it as one argument.
std::vector<std::string> ssh_command(const SshTarget& target, std::string_view script) {
  return {ssh_exe_path("ssh"),
          "-i",
          target.key_path.string(),
          "-p",
          std::to_string(target.port),
          "-o",
          "UserKnownHostsFile=" + target.known_hosts_path.string(),
          "-o",
          "BatchMode=yes",
          "-o",
          "IdentitiesOnly=yes",
          "-o",
          "StrictHostKeyChecking=yes",
          "-o",
          "ConnectTimeout=10",
          "-o",
          "ServerAliveInterval=15",
          "-o",
          "ServerAliveCountMax=4",
          target.user + "@" + target.host,
          "--",
          "sh -c " + shell_single_quote(script)};
}

std::expected<SshOutput, core::ApiError> ssh_run(const SshTarget& target, std::string_view script) {
  platform::ProcessSpec process;
  process.argv = ssh_command(target, script);
  auto ran = platform::run_process(process);
  if (!ran) return std::unexpected(core::api_error_io("couldn't start ssh: " + ran.error().error.message()));
  return SshOutput{core::utf8_lossy(ran->stdout_bytes), core::utf8_lossy(ran->stderr_bytes), ran->status.code};
}

namespace {

// Splits at each line feed and joins the last `count` lines again: with six lines and a count of
// 4, output starts at index 2. A text with fewer lines comes back whole.
std::string last_lines(std::string_view text, std::size_t count) {
  std::vector<std::string_view> lines;
  for (;;) {
    auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    // The carriage return belongs to a CRLF ending, so a last line without a line feed keeps its
    // own.
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  const std::size_t first = lines.size() > count ? lines.size() - count : 0;
  std::string out;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i != first) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

// The order matters: the known causes come before the general answer, which quotes the last four
// lines of stderr. The exit code alone is reported only when stderr is blank.
core::ApiError ssh_error_explain(const SshOutput& output, std::string_view label) {
  const std::string l(label);
  const std::string_view err = core::unicode_trim(output.stderr_text);
  if (output.exit_code == 90)
    return core::api_error_io(l + ": this SSH user can't run docker. Add it to a `docker` group on the host, or allow "
                                  "it `sudo docker` without a password.");
  // 255 is the client's own failure code. Testing it with the text keeps a "Permission denied"
  // printed by a remote command with another code from being blamed on the key.
  if (output.exit_code == 255 && err.find("Permission denied") != std::string_view::npos)
    return core::api_error_io(l + ": the host refused Novra's key. Add the key from Connect to its authorized_keys.");
  if (output.exit_code == 255 && err.find("REMOTE HOST IDENTIFICATION HAS CHANGED") != std::string_view::npos)
    return core::api_error_io(l + ": the host's identity changed since Novra last connected. If that's expected (the "
                                  "host was reinstalled), use Forget host key and connect again.");
  if (!err.empty()) return core::api_error_io(l + ": " + last_lines(err, 4));
  const std::string status = output.exit_code ? "Some(" + std::to_string(*output.exit_code) + ")" : "None";
  return core::api_error_io(l + " failed (exit " + status + ")");
}

}  // namespace novra::deploy
