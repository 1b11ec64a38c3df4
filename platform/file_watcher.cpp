/*
 * Runs inotify on one background thread and turns its records into events for the handler. watch()
 * and unwatch() edit the tables of roots and folders under a mutex, from whichever thread calls
 * them; the background thread translates kernel records against those same tables under that
 * mutex, collects the results, and delivers them once it is released. An eventfd wakes the thread
 * when the watcher is destroyed.
 */
#include "platform/file_watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/unique_fd.hpp"

namespace novra::platform {
namespace {

namespace fs = std::filesystem;
using Outcome = std::expected<WatchEvent, PlatformError>;

// IN_ONLYDIR makes the kernel refuse a path that stopped being a folder after it was checked or
// listed.
constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::string os_error(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

fs::path join(const fs::path& base, const fs::path& rel, std::string_view name = {}) {
  fs::path p = base;
  // Appending an empty path would add a trailing slash, so empty parts are skipped.
  if (!rel.empty()) p /= rel;
  if (!name.empty()) p /= fs::path(std::string(name));
  return p;
}

class InotifyWatcher final : public FileWatcher {
 public:
  InotifyWatcher(UniqueFd inotify, UniqueFd wake, WatchHandler handler)
      : inotify_(std::move(inotify)), wake_(std::move(wake)), handler_(std::move(handler)) {
    // Started in the body, when the members run() uses are all constructed.
    thread_ = std::thread([this] { run(); });
  }

  ~InotifyWatcher() override {
    const std::uint64_t one = 1;
    // Makes the endless poll() return. The join must finish before the members are destroyed,
    // since run() uses the descriptors, the tables and the handler.
    [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof one);
    if (thread_.joinable()) thread_.join();
  }

  std::expected<void, PlatformError> watch(const fs::path& folder, bool recursive) override {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return std::unexpected(PlatformError{folder.string() + " is not a folder"});
    std::lock_guard lock(mutex_);
    // Paths are compared as passed, without resolving them: "logs" and "./logs" count as two
    // roots.
    for (const auto& [_, r] : roots_)
      if (r.folder == folder) return std::unexpected(PlatformError{folder.string() + " is watched already"});
    const int id = next_root_++;
    roots_[id] = Root{folder, recursive};
    std::vector<Outcome> ignored;
    // An error here means the root's own watch failed, which happens before any folder is
    // recorded, so erasing the root undoes everything. Subfolders that cannot be watched are
    // passed over without a report.
    if (auto added = add_dir(id, {}, false, ignored); !added) {
      roots_.erase(id);
      return added;
    }
    return {};
  }

  std::expected<void, PlatformError> unwatch(const fs::path& folder) override {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(roots_.begin(), roots_.end(), [&](const auto& r) { return r.second.folder == folder; });
    if (it == roots_.end()) return std::unexpected(PlatformError{folder.string() + " is not watched"});
    drop_dirs(it->first, nullptr);
    roots_.erase(it);
    return {};
  }

 private:
  struct Root {
    fs::path folder;  // as passed
    bool recursive = false;
  };
  struct Dir {
    int root = 0;
    fs::path rel;  // below the root; empty for the root itself
  };

  // Watches one folder of a root and, for a recursive root, the folders
  // below it. `appeared`: the folder was just made, so what it already
  // holds is reported as created. Caller holds the lock.
  std::expected<void, PlatformError> add_dir(int root, const fs::path& rel, bool appeared, std::vector<Outcome>& out) {
    const Root& r = roots_.at(root);
    const fs::path path = join(r.folder, rel);
    std::uint32_t mask = kMask;
    // A link put in place of a subfolder is refused rather than followed; the root itself may be a
    // link.
    if (!rel.empty()) mask |= IN_DONT_FOLLOW;
    // The watch is set before the folder is listed. Something made in between may be reported
    // twice, by the listing and by its own record; in the other order it would be missed.
    const int wd = ::inotify_add_watch(inotify_.get(), path.c_str(), mask);
    if (wd < 0) return std::unexpected(PlatformError{"cannot watch " + path.string() + ": " + os_error(errno)});
    // The kernel hands out the same descriptor for a folder it already watches here. With /a
    // watched recursively as root 0 and /a/b as root 1, the descriptor of b holds the entries {0,
    // "b"} and {1, ""}.
    auto& entries = dirs_[wd];
    // A second identical entry would report each change twice.
    const bool known = std::any_of(entries.begin(), entries.end(), [&](const Dir& d) { return d.root == root && d.rel == rel; });
    if (!known) entries.push_back({root, rel});
    if (!r.recursive && !appeared) return {};
    std::error_code ec;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path child = rel.empty() ? it->path().filename() : rel / it->path().filename();
      if (appeared) out.push_back(WatchEvent{WatchEvent::Kind::created, {join(r.folder, child)}});
      // Links to folders are not entered, so a link to a parent cannot make the recursion endless.
      if (!r.recursive || !it->is_directory(ec) || it->is_symlink(ec)) continue;
      if (auto sub = add_dir(root, child, appeared, out); !sub && appeared) out.push_back(std::unexpected(sub.error()));
    }
    return {};
  }

  // Forgets the folders of `root` at or below `below` (all of them when
  // null), ending the kernel's watches no other root shares. Caller holds the lock.
  void drop_dirs(int root, const fs::path* below) {
    for (auto it = dirs_.begin(); it != dirs_.end();) {
      auto& entries = it->second;
      std::erase_if(entries, [&](const Dir& d) {
        if (d.root != root) return false;
        if (!below) return true;
        // Compares whole path elements, not characters: for "a/b" this matches "a/b" and "a/b/c"
        // but not "a/bc".
        auto [a, b] = std::mismatch(below->begin(), below->end(), d.rel.begin(), d.rel.end());
        return a == below->end();
      });
      if (entries.empty()) {
        ::inotify_rm_watch(inotify_.get(), it->first);
        it = dirs_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void run() {
    // Records are read in place through a cast pointer, hence the alignment.
    alignas(inotify_event) char buf[64 * 1024];
    pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Tested before the inotify descriptor, so a stop wins over changes still waiting.
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      std::vector<Outcome> out;
      // Drains the queue until the non-blocking read has nothing more; the lock is taken for each
      // batch, not for the whole drain.
      for (;;) {
        const ssize_t n = ::read(inotify_.get(), buf, sizeof buf);
        if (n <= 0) break;
        std::lock_guard lock(mutex_);
        handle_batch(buf, static_cast<std::size_t>(n), out);
      }
      // No lock is held here: the mutex is not recursive, so a handler calling watch() or
      // unwatch() would otherwise deadlock.
      for (auto& o : out) handler_(std::move(o));
    }
  }

  // Caller holds the lock.
  void handle_batch(const char* buf, std::size_t n, std::vector<Outcome>& out) {
    // A rename inside the watched folders comes as a pair with one cookie.
    std::map<std::uint32_t, std::size_t> moved_from;
    for (std::size_t off = 0; off < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
      // Records vary in length, and len counts the null padding after the name: a 16-byte header
      // with "a.txt" padded to 16 bytes moves the offset by 32.
      off += sizeof(inotify_event) + ev->len;
      // An overflow record belongs to no watch, so it must be handled before the descriptor
      // lookup, which would discard it.
      if (ev->mask & IN_Q_OVERFLOW) {
        out.push_back(std::unexpected(PlatformError{"the change queue overflowed; changes were lost"}));
        continue;
      }
      auto found = dirs_.find(ev->wd);
      // Records still queued for a watch that drop_dirs() has ended stop here.
      if (found == dirs_.end()) continue;
      // The kernel has already ended this watch, so only the table entry is left to remove.
      if (ev->mask & IN_IGNORED) {
        dirs_.erase(found);
        continue;
      }
      const std::string_view name = ev->len ? std::string_view(ev->name) : std::string_view();
      // A copy, because drop_dirs() and add_appeared() change dirs_ inside the loop and could
      // invalidate a reference into it.
      const std::vector<Dir> entries = found->second;
      for (const Dir& d : entries) {
        auto root_it = roots_.find(d.root);
        if (root_it == roots_.end()) continue;
        const Root& r = root_it->second;
        const bool is_self = ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF);
        // A folder below the root reports its own end through its parent.
        if (is_self && !d.rel.empty()) continue;
        const fs::path rel = name.empty() ? d.rel : (d.rel.empty() ? fs::path(std::string(name)) : d.rel / std::string(name));
        const fs::path path = join(r.folder, rel);
        const bool dir = ev->mask & IN_ISDIR;
        if (ev->mask & IN_MOVED_FROM) {
          // Keeps an index, since growing `out` may move its elements. Renaming a to b first adds
          // removed {a}; the second record with the same cookie turns that into renamed {a, b}. If
          // no second record comes in this batch, the removal stands.
          moved_from[ev->cookie] = out.size();
          out.push_back(WatchEvent{WatchEvent::Kind::removed, {path}});
          // Kernel watches follow a folder when it moves, so without this its contents would go on
          // being reported under the old path.
          if (dir) drop_dirs(d.root, &rel);
        } else if (ev->mask & IN_MOVED_TO) {
          auto from = moved_from.find(ev->cookie);
          if (from != moved_from.end() && out[from->second]) {
            WatchEvent& pair = *out[from->second];
            pair.kind = WatchEvent::Kind::renamed;
            pair.paths.push_back(path);
            moved_from.erase(from);
          } else {
            // No first half in this batch, as when something is moved in from outside, so it
            // counts as new.
            out.push_back(WatchEvent{WatchEvent::Kind::created, {path}});
          }
          if (dir && r.recursive) add_appeared(d.root, rel, out);
        } else if (ev->mask & IN_CREATE) {
          out.push_back(WatchEvent{WatchEvent::Kind::created, {path}});
          if (dir && r.recursive) add_appeared(d.root, rel, out);
        } else if (ev->mask & (IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF)) {
          out.push_back(WatchEvent{WatchEvent::Kind::removed, {path}});
        } else if (ev->mask & (IN_MODIFY | IN_CLOSE_WRITE)) {
          out.push_back(WatchEvent{WatchEvent::Kind::modified, {path}});
        } else {
          out.push_back(WatchEvent{WatchEvent::Kind::other, {path}});
        }
      }
    }
  }

  // A failure becomes a report to the handler, and the remaining records are still processed. A
  // folder deleted again before its watch is set ends up here.
  void add_appeared(int root, const fs::path& rel, std::vector<Outcome>& out) {
    if (auto added = add_dir(root, rel, true, out); !added) out.push_back(std::unexpected(added.error()));
  }

  UniqueFd inotify_, wake_;
  WatchHandler handler_;
  std::mutex mutex_;  // guards roots_ and dirs_
  std::map<int, Root> roots_;
  // Only counts up, so an id is not reused for a later root.
  int next_root_ = 0;
  std::unordered_map<int, std::vector<Dir>> dirs_;  // one kernel watch may serve nested roots
  std::thread thread_;
};

}  // namespace

std::expected<std::unique_ptr<FileWatcher>, PlatformError> FileWatcher::create(WatchHandler handler) {
  // Non-blocking mode is what ends the read loop in run(); a blocking read would wait there and
  // not notice the wake descriptor.
  UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify) return std::unexpected(PlatformError{"cannot start watching files: " + os_error(errno)});
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return std::unexpected(PlatformError{"cannot start watching files: " + os_error(errno)});
  return std::unique_ptr<FileWatcher>(new InotifyWatcher(std::move(inotify), std::move(wake), std::move(handler)));
}

}  // namespace novra::platform
