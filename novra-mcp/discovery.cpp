/*
 * Reads, changes and replaces the JSON document that lists running instances. A change follows a
 * fixed order: create the folder, take the lock file, read the document, prune ended processes,
 * edit the entries and write the result, with the lock held until the write is done. Reading and
 * writing do not take the lock themselves, so a caller that changes the document must hold it
 * across both. The new text goes to a temporary file that is then renamed over the document, so a
 * reader sees either the old content or the new.
 */
#include "novra-mcp/discovery.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "novra-core/json_document.hpp"
#include "novra-core/fail.hpp"
#include "novra-core/try.hpp"
#include "platform/access_list.hpp"
#include "platform/unique_fd.hpp"

namespace novra::mcp {

namespace json = core::json;

namespace {

// The email may be absent, but a missing name ends the read with an error, so a partly filled user
// is not returned.
json::Result<DiscoveryUser> read_user(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"username", "displayName", "email"};
  if (v.kind() != json::Kind::Object) return std::unexpected(json::invalid_type(v, "struct DiscoveryUser"));
  auto r = TRY(json::Record::open(v, "DiscoveryUser", kFields));
  DiscoveryUser u;
  u.username = TRY(r.required<std::string>("username"));
  u.displayName = TRY(r.required<std::string>("displayName"));
  u.email = TRY(r.optional<std::string>("email"));
  return u;
}

// One bad entry fails the whole document: the error passes up through read_discovery_doc, and
// discovery_read then gives an empty document.
json::Result<DiscoveryEntry> read_entry(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"pid",          "buildType", "appVersion", "port",
                                                 "token",        "loggedInUser", "serverUrl", "session",
                                                 "cloudUrl",     "engineApi", "startedAt"};
  if (v.kind() != json::Kind::Object) return std::unexpected(json::invalid_type(v, "struct DiscoveryEntry"));
  auto r = TRY(json::Record::open(v, "DiscoveryEntry", kFields));
  DiscoveryEntry e;
  e.pid = TRY(r.required<std::uint32_t>("pid"));
  e.buildType = TRY(r.required<std::string>("buildType"));
  e.appVersion = TRY(r.required<std::string>("appVersion"));
  e.port = TRY(r.required<std::uint16_t>("port"));
  e.token = TRY(r.required<std::string>("token"));
  e.loggedInUser = TRY(r.optional_with("loggedInUser", read_user));
  e.serverUrl = TRY(r.required<std::string>("serverUrl"));
  e.session = TRY(r.optional<std::string>("session"));
  e.cloudUrl = TRY(r.optional<std::string>("cloudUrl"));
  e.engineApi = TRY(r.required<std::string>("engineApi"));
  e.startedAt = TRY(r.required<std::uint64_t>("startedAt"));
  return e;
}

std::string os_error(int err) { return std::strerror(err); }

}  // namespace

json::Result<DiscoveryDoc> read_discovery_doc(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"version", "entries"};
  if (v.kind() != json::Kind::Object) return std::unexpected(json::invalid_type(v, "struct DiscoveryDoc"));
  auto r = TRY(json::Record::open(v, "DiscoveryDoc", kFields));
  DiscoveryDoc d;
  d.version = TRY(r.required<std::uint32_t>("version"));
  // The list must be present and be an array, though it may be empty. The inner TRY returns from
  // the lambda, and the outer one passes that error on.
  auto entries = TRY(r.required_with("entries", [](json::ValueRef list) -> json::Result<std::vector<DiscoveryEntry>> {
    if (list.kind() != json::Kind::Array) return std::unexpected(json::invalid_type(list, "a sequence"));
    std::vector<DiscoveryEntry> out;
    for (json::ValueRef item : list.children()) out.push_back(TRY(read_entry(item)));
    return out;
  }));
  d.entries = std::move(entries);
  return d;
}

void write_json(json::Writer& w, const DiscoveryUser& u) {
  w.begin_object().member("username", u.username).member("displayName", u.displayName).member_opt("email", u.email);
  w.end_object();
}

void write_json(json::Writer& w, const DiscoveryEntry& e) {
  w.begin_object()
      .member("pid", static_cast<std::uint64_t>(e.pid))
      .member("buildType", e.buildType)
      .member("appVersion", e.appVersion)
      .member("port", static_cast<std::uint64_t>(e.port))
      .member("token", e.token);
  // The chain stops here because the user is a nested object with its own writer. Without a user
  // the key is left out, which read_entry accepts.
  if (e.loggedInUser) {
    w.key("loggedInUser");
    write_json(w, *e.loggedInUser);
  }
  w.member("serverUrl", e.serverUrl)
      .member_opt("session", e.session)
      .member_opt("cloudUrl", e.cloudUrl)
      .member("engineApi", e.engineApi)
      .member("startedAt", e.startedAt)
      .end_object();
}

void write_json(json::Writer& w, const DiscoveryDoc& d) {
  w.begin_object().member("version", static_cast<std::uint64_t>(d.version)).key("entries").begin_array();
  for (const auto& e : d.entries) write_json(w, e);
  w.end_array().end_object();
}

// The extension is swapped, not appended: "a.json" gives "a.lock". The work is done on a copy
// because replace_extension changes the path in place.
std::filesystem::path discovery_lock_path(const std::filesystem::path& doc) {
  std::filesystem::path p = doc;
  return p.replace_extension("lock");
}

std::filesystem::path discovery_temp_path(const std::filesystem::path& doc) {
  std::filesystem::path p = doc;
  return p.replace_extension("tmp");
}

// Failures are not reported, so a caller cannot tell a missing document from a damaged one. Either
// way a change starts from an empty list, and the callers set the version before they write.
DiscoveryDoc discovery_read(const std::filesystem::path& doc) {
  std::ifstream in(doc, std::ios::binary);
  if (!in) return {};
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return {};
  auto parsed = json::parse(bytes.str());
  if (!parsed) return {};
  auto d = read_discovery_doc(parsed->root());
  return d ? std::move(*d) : DiscoveryDoc{};
}

DiscoveryLock::~DiscoveryLock() {
  // A moved-from lock has an empty path, so only the final holder deletes the file.
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

// The file's existence is the lock. Against a lock that stays fresh, 50 attempts with 100 ms
// between them give up after about 5 seconds.
std::expected<DiscoveryLock, McpError> discovery_lock_acquire(const std::filesystem::path& lock) {
  constexpr int kAttempts = 50;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // O_EXCL makes the check and the creation one atomic step: of several processes trying at
    // once, one gets the file and the others see EEXIST.
    int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      // The process id in the file is informative only; the lock holds even if this write fails.
      std::string pid = std::to_string(::getpid());
      (void)!::write(fd, pid.data(), pid.size());
      ::close(fd);
      return DiscoveryLock(lock);
    }
    // Waiting helps only when another holder has the file; other errors, such as a missing folder,
    // are returned at once.
    if (errno != EEXIST) return std::unexpected(McpError{"lock " + lock.string() + ": " + os_error(errno)});
    std::error_code ec;
    auto written = std::filesystem::last_write_time(lock, ec);
    // The time cannot be read if the holder has just deleted the file; the loop then sleeps and
    // tries again.
    if (!ec) {
      auto now = std::filesystem::file_time_type::clock::now();
      // A lock written 12 seconds ago is removed and the next attempt follows without a pause. One
      // written 3 seconds ago, or with a time in the future, is left alone and waited for.
      if (written <= now && now - written > std::chrono::seconds(10)) {
        std::filesystem::remove(lock, ec);
        continue;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::unexpected(McpError{"lock " + lock.string() + ": timed out"});
}

std::expected<void, McpError> restrict_file_to_current_user(const std::filesystem::path& path) {
  auto restricted = platform::acl_restrict_to_current_user(path);
  if (!restricted) return std::unexpected(McpError{std::move(restricted).error().text});
  return {};
}

// The temporary name is the same for every writer of this document, so two writers without the
// lock would overwrite each other's file.
std::expected<void, McpError> discovery_write(const std::filesystem::path& doc, const DiscoveryDoc& d) {
  auto text = json::to_text(d, json::Style::Pretty);
  if (!text) return std::unexpected(McpError{"encode: " + text.error().text});
  const std::filesystem::path temp = discovery_temp_path(doc);
  const std::string write_prefix = "write " + temp.string() + ": ";
  // O_TRUNC reuses a temporary file left from an earlier run. The mode 0600 applies only when the
  // file is created, so a reused one depends on the restriction below.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(McpError{write_prefix + os_error(errno)});
  platform::UniqueFd file(fd);
  auto drop_temp = [&] {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
  };
  // This must come before the first byte is written, because the text contains bearer tokens.
  if (auto restricted = restrict_file_to_current_user(temp); !restricted) {
    drop_temp();
    return novra::fail(restricted.error());
  }
  std::string_view rest = *text;
  // A write may take only part of the text, so the loop moves on by the count returned. An
  // interrupted call is repeated, and a result of zero is reported as EIO because errno is not set
  // for it.
  while (!rest.empty()) {
    ssize_t n = ::write(file.get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : EIO;
      drop_temp();
      return std::unexpected(McpError{write_prefix + os_error(err)});
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // The data is flushed before the rename, so that a crash does not leave the document's name on a
  // file whose content never reached the disk.
  if (::fsync(file.get()) != 0) {
    // The code is saved first because removing the temporary file can change errno.
    int err = errno;
    drop_temp();
    return std::unexpected(McpError{write_prefix + os_error(err)});
  }
  if (::rename(temp.c_str(), doc.c_str()) != 0) return std::unexpected(McpError{"rename " + doc.string() + ": " + os_error(errno)});
  return {};
}

// The check is a parameter, so a caller can supply its own in place of the platform's.
void discovery_prune(DiscoveryDoc& d, const std::function<bool(std::uint32_t)>& alive) {
  std::erase_if(d.entries, [&](const DiscoveryEntry& e) { return !alive(e.pid); });
}

std::expected<void, McpError> discovery_create_folder(const std::filesystem::path& doc) {
  const std::filesystem::path folder = doc.parent_path();
  // A bare file name has no parent and lies in the current folder, so there is nothing to create.
  // A folder that already exists is not an error either.
  if (folder.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(McpError{"create " + folder.string() + ": " + ec.message()});
  return {};
}

std::expected<void, McpError> discovery_remove_entry(const std::filesystem::path& doc, std::uint32_t pid) {
  TRY(discovery_create_folder(doc));
  // The folder must exist before this, or the lock file could not be created. The lock is a local
  // variable, so it is released after discovery_write has returned.
  auto lock = TRY(discovery_lock_acquire(discovery_lock_path(doc)));
  DiscoveryDoc d = discovery_read(doc);
  discovery_prune(d);
  std::erase_if(d.entries, [&](const DiscoveryEntry& e) { return e.pid == pid; });
  d.version = 1;
  return discovery_write(doc, d);
}

}  // namespace novra::mcp
