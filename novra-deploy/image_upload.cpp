/*
 * Starts ssh with the load script as its command and pipes the image file into it, while two
 * threads collect what the command prints. The order of the ending matters: the input pipe is
 * closed, the readers are joined, the process is reaped, and only then are the exit code, the
 * stream error and the output weighed against each other.
 */
#include "novra-deploy/image_upload.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "novra-core/text.hpp"
#include "platform/sigpipe_guard.hpp"
#include "platform/spawn_process.hpp"
#include "novra-deploy/host_keys.hpp"
#include "novra-deploy/remote_scripts.hpp"
#include "novra-deploy/ssh_runner.hpp"

namespace novra::deploy {
namespace fs = std::filesystem;
namespace {

// Later calls may overwrite errno, so this has to run straight after the failed one; send_file
// stores the result before it closes the file.
std::error_code last_error() { return {errno, std::generic_category()}; }

// Everything the descriptor gives until its end; a read error keeps what came
// before it.
std::string read_to_end(int fd) {
  std::string out;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// A stream that is not UTF-8 counts as empty.
std::string as_text(std::string bytes) { return core::valid_utf8(bytes) ? std::move(bytes) : std::string(); }

// A pipe may take only part of a block, so the pointer moves on by what was accepted until nothing
// is left. An empty result means that all bytes were written.
std::optional<std::error_code> write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_error();
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

// Sends the file through `in`; the first read or write failure stops it.
std::optional<std::error_code> send_file(const DeployContext& ctx, const fs::path& path, int in, std::uint64_t total,
                                         const std::string& message) {
  const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return last_error();
  std::vector<char> buffer(kUploadChunk);
  std::uint64_t sent = 0;
  // Empty at first, so the first chunk is reported even while the percentage is still 0.
  std::optional<std::uint64_t> last_percent;
  std::optional<std::error_code> failed;
  for (;;) {
    const ssize_t n = ::read(file, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failed = last_error();
      break;
    }
    if (n == 0) break;
    if ((failed = write_all(in, buffer.data(), static_cast<std::size_t>(n)))) break;
    sent += static_cast<std::uint64_t>(n);
    // With a total of 1000000 the first full chunk gives 262144 * 100 / 1000000 = 26, the next
    // ones 52, 78 and 100. The total was measured before the file was opened, so it can be 0 for a
    // file that has grown since; the lower bound of 1 keeps the division defined.
    const std::uint64_t percent = sent * 100 / std::max<std::uint64_t>(total, 1);
    if (percent != last_percent) {
      ctx.emit("upload", message, UploadProgress{sent, total});
      last_percent = percent;
    }
  }
  ::close(file);
  return failed;
}

}  // namespace

std::expected<void, core::ApiError> deploy_upload_image(const DeployContext& ctx, const fs::path& path,
                                                        const std::string& tag) {
  std::error_code ec;
  const std::uint64_t total = fs::file_size(path, ec);
  if (ec) return std::unexpected(core::api_error_from_io(ec));
  const std::string message = "Uploading " + tag;

  platform::ProcessSpec process;
  process.argv = ssh_command(ctx.ssh, deploy_load_script(ctx.target.projectDir));
  // When ssh ends early, writing to its pipe would raise SIGPIPE, which by default kills the whole
  // process. With the signal held off, the write fails with EPIPE and send_file returns that as an
  // error.
  const platform::SigpipeGuard no_sigpipe;
  auto child = platform::spawn_process(process, {platform::Stdio::pipe, platform::Stdio::pipe, platform::Stdio::pipe});
  if (!child) return std::unexpected(core::api_error_io("couldn't start ssh: " + child.error().error.message()));

  std::string out_bytes;
  std::string err_bytes;
  std::optional<std::error_code> stream_error;
  {
    // Both streams are drained while the file goes in, so ssh never stops on
    // a full pipe; the readers end with ssh's output and are joined here.
    std::jthread out_reader([&out_bytes, fd = child->stdout_fd.get()] { out_bytes = read_to_end(fd); });
    // The threads use descriptors that child still owns and fill strings declared outside this
    // block. Both outlive the joins at the closing brace, and the strings are first read after it.
    std::jthread err_reader([&err_bytes, fd = child->stderr_fd.get()] { err_bytes = read_to_end(fd); });
    // Ends the load's input before the readers are joined, on every way out.
    struct CloseInput {
      // A reference, so that the child's own descriptor is closed. While it stayed open the load
      // would wait for more input, its output would not end and the joins would not return.
      platform::UniqueFd& fd;
      ~CloseInput() { fd.reset(); }
    } close_input{child->stdin_fd};
    stream_error = send_file(ctx, path, child->stdin_fd.get(), total, message);
  }

  int status = 0;
  pid_t reaped;
  do reaped = ::waitpid(child->pid, &status, 0);
  while (reaped < 0 && errno == EINTR);
  if (reaped < 0) return std::unexpected(core::api_error_from_io(last_error()));
  const platform::ExitStatus exit = platform::exit_status_from_wait(status);
  const SshOutput output{as_text(std::move(out_bytes)), as_text(std::move(err_bytes)), exit.code};

  // A broken pipe is often just the result of ssh failing, and ssh's own output says more about
  // the cause. The stream error is therefore reported only when the command exited with 0, having
  // been given a shortened file.
  if (exit.code == 0 && stream_error)
    return std::unexpected(core::api_error_io("upload interrupted: " + stream_error->message()));
  if (exit.code != 0) return std::unexpected(ssh_failure_explained(ctx.ssh, output, "Uploading the image failed"));
  if (output.stdout_text.find("novra-server:" + tag) != std::string::npos) return {};
  return std::unexpected(core::api_error_io("The host loaded the file but didn't report " + tag + ": " +
                                            std::string(core::unicode_trim(output.stdout_text))));
}

}  // namespace novra::deploy
