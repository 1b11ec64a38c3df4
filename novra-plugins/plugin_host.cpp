/*
 * Runs the exported functions of chips' WASM modules, one call at a time per chip. call() blocks
 * its thread until the chip's turn comes, while submit() puts a call in the same line without
 * holding a thread; release() passes the turn to the next in line. An instance is built at the
 * first call and kept until a call fails or unload(), retain() or stop() takes it. turns_mutex_
 * guards the lanes, the record of who waits for what and the count of handed calls; map_mutex_
 * guards the instances. Callbacks, the runner and chip code are all invoked with turns_mutex_
 * free.
 */
#include "novra-plugins/plugin_host.hpp"

#include <fmt/format.h>

#include "novra-caps/file_roots.hpp"
#include "novra-plugins/host_functions.hpp"
#include "novra-plugins/plugin_log.hpp"
#include "novra-wasm/cache/module_cache.hpp"
#include "novra-plugins/abi/plugin.hpp"
#include "novra-core/try.hpp"

namespace novra::plugins {

// Held by shared_ptr because run_turn() keeps its own reference: an instance taken out of the map
// stays alive until the call running on it returns.
struct PluginHost::Instance {
  std::string chip_id;
  std::unique_ptr<plugins::abi::Plugin> plugin;
};

// A call waiting in a chip's line: on its own thread, or, submitted, without one.
struct PluginHost::Waiter {
  // Exactly one of the two is set: `thread` by acquire(), `pending` by submit().
  std::optional<std::thread::id> thread;
  std::shared_ptr<Pending> pending;
  // Guarded by turns_mutex_.
  enum class State { waiting, granted, dropped } state = State::waiting;
  PluginHostError why{};  // when dropped
};

// The turn of one chip: at most one call holds it, the others wait in order.
struct PluginHost::Lane {
  // Set only while the turn is held by a known thread; closes_cycle() follows it from chip to
  // chip.
  std::optional<std::thread::id> owner;  // the thread running the chip's call
  // A submitted call given the turn whose thread has not started it yet.
  bool reserved = false;
  // Weak on purpose: a strong reference would keep alive a call the runner let go, and ~Pending,
  // which passes the turn on, would not run.
  std::weak_ptr<Pending> reserved_for;
  std::deque<std::shared_ptr<Waiter>> line;
  // An idle lane is erased from lanes_, so a lane found there normally means that the chip is in
  // use.
  bool idle() const { return !owner && !reserved && line.empty(); }
};

// A submitted call. It is answered exactly once: by its run, by the host
// failing it, or, when the runner lets it go unrun, as it is destroyed.
struct PluginHost::Pending {
  // ~PluginHost waits for every handed call, so the pointer holds whenever a handed call uses it.
  // A call that was never handed does not touch it.
  PluginHost* host = nullptr;
  InstalledPlugin chip;
  std::string export_name;
  // Owned copies, since the call may run long after submit() has returned.
  std::vector<std::uint8_t> input;
  CallDone done;
  // Guarded by the host's turns_mutex_.
  std::optional<PluginHostError> dropped;  // taken out of line before it ran
  bool handed = false;                     // counted in the host's handed_

  void finish(CallOutcome outcome) {
    if (!done) return;
    // `done` is emptied before the callback runs, so a second finish(), such as the destructor's,
    // does nothing. The explicit nullptr is needed because a move need not leave the source empty.
    CallDone told = std::move(done);
    done = nullptr;
    told(std::move(outcome));
  }
  // `handed` is still true only if run_pending() never started. The turn goes first, so the next
  // call isn't held up by the callback; the count goes last, as ~PluginHost waits on it and must
  // not finish while the host is still in use.
  ~Pending() {
    if (handed) host->release(chip.id);  // the runner let it go unrun: its turn passes on
    finish(std::unexpected(PluginHostError{PluginHostError::Kind::CallFailed, "the program is quitting"}));
    if (handed) host->end_handed();
  }
};

namespace {
constexpr std::uint64_t kModuleCacheBytes = 256ull << 20;
// 1 MiB divided by 64 KiB.
constexpr std::uint32_t kPagesPerMb = 16;  // 64 KiB pages

PluginHostError stopped_by_owner() { return {PluginHostError::Kind::CallFailed, "the plug-in was stopped"}; }
PluginHostError quitting() { return {PluginHostError::Kind::CallFailed, "the program is quitting"}; }
}  // namespace

std::string fmt_plugin_host_error(const PluginHostError& e) {
  switch (e.kind) {
    case PluginHostError::Kind::NoLogicModule: return "plugin has no WASM logic module";
    case PluginHostError::Kind::NotExported: return fmt::format("'{}' is not an exported plugin function", e.text);
    case PluginHostError::Kind::InstantiateFailed: return "instantiate failed: " + e.text;
    case PluginHostError::Kind::CallFailed: return "plugin call failed: " + e.text;
    case PluginHostError::Kind::Busy: return fmt::format("plugin '{}' is busy: too many calls are waiting for it", e.text);
  }
  return e.text;
}

// The cache path is built from the member data_dir_, as the parameter has been moved from by then;
// data_dir_ must therefore be declared before cache_.
PluginHost::PluginHost(std::filesystem::path data_dir, std::shared_ptr<HostServices> services,
                       net::GatewayPortProvider gateway_port, PluginLogSink log, HostBounds bounds,
                       BlockingRunner run_blocking)
    : data_dir_(std::move(data_dir)),
      services_(std::move(services)),
      gateway_port_(std::move(gateway_port)),
      log_(std::move(log)),
      bounds_(bounds),
      run_blocking_(std::move(run_blocking)),
      bus_(std::make_shared<caps::MessageBus>()),
      // "~" never appears in a chip id, so no chip folder can be this one.
      cache_(std::make_unique<wasm::cache::ModuleCache>(data_dir_ / "~wasm-cache", kModuleCacheBytes)) {}

// Only submitted calls are counted in handed_, so threads inside call() must have left before the
// host is destroyed. A callback run by run_pending() must not destroy the host either: its own
// call is still counted, and the wait would not end.
PluginHost::~PluginHost() {
  stop();
  // The runner's calls reach this host until they have ended.
  std::unique_lock lock(turns_mutex_);
  turns_changed_.wait(lock, [&] { return handed_ == 0; });
}

// False before the chip's first call and again after a failed one, so it does not tell whether the
// chip is installed.
bool PluginHost::loaded(std::string_view chip_id) const {
  std::lock_guard lock(map_mutex_);
  return instances_.find(chip_id) != instances_.end();
}

// Counts the line only, not the call that is running or reserved.
std::size_t PluginHost::waiting(std::string_view chip_id) const {
  std::lock_guard lock(turns_mutex_);
  auto it = lanes_.find(chip_id);
  return it == lanes_.end() ? 0 : it->second.line.size();
}

// Turns what the manifest asks for into what the host grants: a missing value takes the default,
// and the host's bounds cap both.
InstanceLimits instance_limits(const PluginManifest& m, const HostBounds& bounds) {
  InstanceLimits limits;
  std::uint64_t memory_mb = kDefaultMemoryMaxMb;
  std::uint64_t timeout_ms = kDefaultTimeoutMs;
  if (m.wasm) {
    timeout_ms = m.wasm->timeoutMs.value_or(kDefaultTimeoutMs);
    for (const std::string& cap : m.wasm->capabilities)
      if (cap.size() >= 5 && cap.starts_with("http:")) limits.allowed_hosts.push_back(cap.substr(5));
    memory_mb = m.wasm->memoryMaxMb.value_or(kDefaultMemoryMaxMb);
  }
  // 0 does not mean unlimited. With a bound of 30000 ms, 0 and 60000 both become 30000, while 5000
  // stays.
  if (timeout_ms == 0 || timeout_ms > bounds.timeout_max_ms) timeout_ms = bounds.timeout_max_ms;
  limits.timeout = std::chrono::milliseconds(timeout_ms);
  // Capped before the multiplication and the shift below, so a huge value from a manifest cannot
  // overflow them.
  memory_mb = std::min<std::uint64_t>(memory_mb, bounds.memory_max_mb);
  // 64 MB gives 1024 pages. The cap at kMaxPages comes before the narrowing to 32 bits.
  limits.max_memory_pages = static_cast<std::uint32_t>(std::min<std::uint64_t>(memory_mb * kPagesPerMb, wasm::kMaxPages));
  const std::uint64_t memory_bytes = memory_mb << 20;
  // Neither limit may exceed the chip's memory: with 64 MB both are at most 67108864 bytes, or
  // their default if that is smaller.
  limits.max_block_bytes = std::min(memory_bytes, abi::BlockStore::kDefaultLimit);
  limits.max_output_bytes = std::min(memory_bytes, abi::kDefaultMaxOutputBytes);
  return limits;
}

// Called by run_turn() with map_mutex_ held. The manifest must not be null; declares() has made
// sure of that before a call gets a turn.
std::expected<std::shared_ptr<PluginHost::Instance>, PluginHostError> PluginHost::build(const InstalledPlugin& chip) {
  const PluginManifest& m = *chip.manifest;
  auto module = plugin_logic_module(chip.dir, m);
  if (!module) return std::unexpected(PluginHostError{PluginHostError::Kind::NoLogicModule, {}});

  InstanceLimits limits = instance_limits(m, bounds_);
  plugins::abi::PluginOptions options;
  options.timeout = limits.timeout;
  options.chip_id = chip.id;
  options.allowed_hosts = std::move(limits.allowed_hosts);
  options.gateway_port = gateway_port_;
  options.max_memory_pages = limits.max_memory_pages;
  options.max_block_bytes = limits.max_block_bytes;
  options.max_output_bytes = limits.max_output_bytes;
  options.cache = cache_.get();
  // Captures copies of the id and the log, since the callback lives as long as the plugin and
  // `chip` is only a reference. Trailing line ends are cut, so "ready\r\n" becomes one log line,
  // and output of line ends alone is not logged.
  options.output = [id = chip.id, log = log_](int, std::string_view bytes) {
    std::string_view text = bytes;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    if (!text.empty()) plugin_log(log, fmt::format("[{}] {}", id, text));
  };

  HostContext context;
  context.chip_id = chip.id;
  context.data_dir = data_dir_;
  context.blob_dir = data_dir_ / "blobs";
  context.grants = plugin_effective_grants(m);
  context.bus = bus_;
  context.services = services_;
  context.log = log_;
  std::vector<std::string> declared;
  if (m.capabilities)
    for (const auto& root : m.capabilities->fsRoots) declared.push_back(root.alias);
  // Only aliases the manifest declares are bound; a folder the host offers under another alias
  // stays out of the chip's reach.
  if (services_)
    for (const auto& [alias, folder] : services_->resolve_root(chip.id))
      if (std::find(declared.begin(), declared.end(), alias) != declared.end())
        (void)caps::fs_roots_bind(context.roots, alias, folder);

  auto plugin = plugins::abi::Plugin::load(*module, make_host_functions(context), std::move(options));
  if (!plugin) return std::unexpected(PluginHostError{PluginHostError::Kind::InstantiateFailed, plugin.error().text});
  auto instance = std::make_shared<Instance>();
  instance->chip_id = chip.id;
  instance->plugin = std::move(*plugin);
  return instance;
}

// Needs turns_mutex_. Thread 1 runs chip A and wants B; thread 2 owns B and waits for A. From B
// the walk goes to thread 2, on to A, and finds thread 1 as its owner: true. A chip calling itself
// is found at the first step.
bool PluginHost::closes_cycle(std::string_view chip_id, std::thread::id me) const {
  // Follow who holds what we would wait for: reaching this thread again
  // means the wait could never end.
  std::string_view at = chip_id;
  // Each step uses one entry of waiting_on_, so the bound ends the walk even if it entered a ring
  // that leaves this thread out.
  for (std::size_t hops = 0; hops <= waiting_on_.size(); ++hops) {
    auto lane = lanes_.find(at);
    // A lane that is only reserved has no thread yet, so there is nobody to follow.
    if (lane == lanes_.end() || !lane->second.owner) return false;
    if (*lane->second.owner == me) return true;
    auto next = waiting_on_.find(*lane->second.owner);
    if (next == waiting_on_.end()) return false;
    at = next->second;
  }
  return false;
}

std::expected<void, PluginHostError> PluginHost::acquire(const std::string& chip_id,
                                                        std::optional<std::chrono::steady_clock::time_point> wait_until) {
  const auto me = std::this_thread::get_id();
  std::unique_lock lock(turns_mutex_);
  if (stopped_) return std::unexpected(quitting());
  // Creates the lane if the chip has none. A new lane is idle and taken at once, so the refusals
  // further down leave no empty lane behind.
  Lane& lane = lanes_[chip_id];
  if (lane.idle()) {
    lane.owner = me;
    return {};
  }
  // Must come before joining the line: a wait that closes a ring would block its threads until a
  // time limit or a drop.
  if (closes_cycle(chip_id, me)) return std::unexpected(PluginHostError{PluginHostError::Kind::CallFailed, std::string(kReentrantCall)});
  if (lane.line.size() >= bounds_.queued_calls_max) return std::unexpected(PluginHostError{PluginHostError::Kind::Busy, chip_id});
  auto waiter = std::make_shared<Waiter>();
  waiter->thread = me;
  lane.line.push_back(waiter);
  // Entered under the same lock that found no ring, so two threads cannot both pass the check and
  // then wait for each other.
  waiting_on_[me] = chip_id;
  // The condition variable serves all lanes, so most wake-ups may concern others; the waiter's own
  // state decides. `lane` is not used from here on, as drop_line() may have erased it during the
  // wait.
  const auto turn_came = [&] { return waiter->state != Waiter::State::waiting; };
  if (!wait_until) turns_changed_.wait(lock, turn_came);
  else if (!turns_changed_.wait_until(lock, *wait_until, turn_came)) {
    // Still in line, so the lane is there: leave it, and the next call
    // behind takes this one's place.
    std::erase(lanes_.find(chip_id)->second.line, waiter);
    waiting_on_.erase(me);
    return std::unexpected(PluginHostError{PluginHostError::Kind::CallFailed, std::string(kTimeLimitExceeded)});
  }
  waiting_on_.erase(me);
  // A dropped waiter never held the turn, so its caller must not call release().
  if (waiter->state == Waiter::State::dropped) return std::unexpected(waiter->why);
  return {};  // release() made this thread the owner
}

// Called by whoever holds the turn, whether as owner or through a reservation. The next waiter is
// made holder under the same lock, so a newcomer can't slip in ahead of the line.
void PluginHost::release(const std::string& chip_id) {
  std::shared_ptr<Pending> next;
  {
    std::lock_guard lock(turns_mutex_);
    auto it = lanes_.find(chip_id);
    if (it == lanes_.end()) return;
    Lane& lane = it->second;
    lane.owner.reset();
    lane.reserved = false;
    lane.reserved_for.reset();
    if (lane.line.empty()) {
      // `lane` refers into this entry and is dead afterwards.
      lanes_.erase(it);
    } else {
      std::shared_ptr<Waiter> waiter = std::move(lane.line.front());
      lane.line.pop_front();
      waiter->state = Waiter::State::granted;
      // A waiting thread becomes owner here, before it wakes. A submitted call has no thread yet
      // and gets a reservation until run_pending() turns it into ownership.
      if (waiter->thread) {
        lane.owner = waiter->thread;
      } else {
        next = std::move(waiter->pending);
        lane.reserved = true;
        lane.reserved_for = next;
        next->handed = true;
        // Counted before the runner sees the call, so ~PluginHost cannot miss it.
        ++handed_;
      }
    }
  }
  turns_changed_.notify_all();
  // Outside the lock: the runner may run the call or let it go at once, and both ways take
  // turns_mutex_ again.
  if (next) hand(std::move(next));
}

void PluginHost::hand(std::shared_ptr<Pending> pending) {
  if (!run_blocking_) return run_pending(pending);
  // The closure carries the reference to the call. If the runner destroys it unrun, ~Pending
  // answers the call and passes the turn on.
  run_blocking_([pending = std::move(pending)] { pending->host->run_pending(pending); });
}

void PluginHost::end_handed() {
  {
    std::lock_guard lock(turns_mutex_);
    --handed_;
  }
  turns_changed_.notify_all();
}

void PluginHost::run_pending(const std::shared_ptr<Pending>& pending) {
  std::optional<PluginHostError> dropped;
  {
    std::lock_guard lock(turns_mutex_);
    // The reservation has kept this lane alive, so it is found and not created.
    Lane& lane = lanes_[pending->chip.id];
    lane.reserved = false;
    lane.reserved_for.reset();
    lane.owner = std::this_thread::get_id();
    // Tells ~Pending that turn and count are no longer its to give back; handed_ itself goes down
    // only in end_handed().
    pending->handed = false;
    dropped = pending->dropped;
    // Catches a stop that came between the handing and this moment. A dropped call skips
    // run_turn(), so no instance is built for it.
    if (!dropped && stopped_) dropped = quitting();
  }
  CallOutcome outcome = dropped ? CallOutcome(std::unexpected(*dropped))
                                : run_turn(pending->chip, pending->export_name, pending->input);
  // The turn is given up before the callback runs, so the callback may call the same chip without
  // being taken for a reentrant call. end_handed() stays last because it may let ~PluginHost go
  // on.
  release(pending->chip.id);
  pending->finish(std::move(outcome));
  end_handed();
}

// Needs turns_mutex_. The running call is not touched. Waiting threads see their new state once
// the caller notifies; submitted calls are returned, for the caller to answer after unlocking.
std::vector<std::shared_ptr<PluginHost::Pending>> PluginHost::drop_line(std::string_view chip_id, const PluginHostError& why) {
  std::vector<std::shared_ptr<Pending>> dropped;
  auto it = lanes_.find(chip_id);
  if (it == lanes_.end()) return dropped;
  Lane& lane = it->second;
  // This call is already with the runner and can't be taken back; the mark makes run_pending()
  // answer it with `why`.
  if (auto reserved = lane.reserved_for.lock()) reserved->dropped = why;
  for (auto& waiter : lane.line) {
    waiter->state = Waiter::State::dropped;
    waiter->why = why;
    if (waiter->pending) dropped.push_back(std::move(waiter->pending));
  }
  lane.line.clear();
  // With an owner or a reservation the lane stays until that holder calls release().
  if (lane.idle()) lanes_.erase(it);
  return dropped;
}

// The caller must hold the chip's turn, which keeps two calls from running on one instance.
CallOutcome PluginHost::run_turn(const InstalledPlugin& chip, std::string_view export_name,
                                             std::span<const std::uint8_t> input) {
  std::shared_ptr<Instance> instance;
  {
    // Held through build() as well, so a second chip's first call, loaded() and unload() wait
    // while a module loads.
    std::lock_guard lock(map_mutex_);
    // Checked under the map lock, which stop() takes to stop every instance:
    // none is built after that.
    if (halted_) return std::unexpected(quitting());
    auto it = instances_.find(chip.id);
    if (it == instances_.end()) {
      auto built = TRY(build(chip));
      it = instances_.emplace(chip.id, std::move(built)).first;
    }
    // Copied so that the lock can go before the call: other chips run meanwhile, and unload() can
    // reach this instance to interrupt it.
    instance = it->second;
  }
  auto result = instance->plugin->call(export_name, input);
  if (result) return std::move(*result);
  {
    // Only the instance that failed leaves the map: a newer one built
    // meanwhile (after an unload) stays.
    std::lock_guard lock(map_mutex_);
    auto it = instances_.find(chip.id);
    // A failed call may leave the module's memory half changed, so the instance goes and the next
    // call builds a fresh one.
    if (it != instances_.end() && it->second == instance) instances_.erase(it);
  }
  return std::unexpected(PluginHostError{PluginHostError::Kind::CallFailed, result.error().text});
}

namespace {
// Also false for a chip without a manifest or a wasm section, which lets build() dereference the
// manifest.
bool declares(const InstalledPlugin& chip, std::string_view export_name) {
  return chip.manifest && chip.manifest->wasm &&
         std::find(chip.manifest->wasm->exports.begin(), chip.manifest->wasm->exports.end(), export_name) !=
             chip.manifest->wasm->exports.end();
}
}  // namespace

CallOutcome PluginHost::call(const InstalledPlugin& chip, std::string_view export_name,
                             std::span<const std::uint8_t> input,
                             std::optional<std::chrono::steady_clock::time_point> wait_until) {
  if (!declares(chip, export_name))
    return std::unexpected(PluginHostError{PluginHostError::Kind::NotExported, std::string(export_name)});
  // On failure this returns without release(), since the turn was never held. `wait_until` limits
  // the waiting only; the run has the instance's own timeout.
  TRY(acquire(chip.id, wait_until));
  CallOutcome outcome = run_turn(chip, export_name, input);
  release(chip.id);
  return outcome;
}

void PluginHost::submit(const InstalledPlugin& chip, std::string export_name, std::vector<std::uint8_t> input,
                        CallDone done) {
  if (!declares(chip, export_name))
    return done(std::unexpected(PluginHostError{PluginHostError::Kind::NotExported, std::move(export_name)}));
  // Without a runner the call runs right here, and `done` has been called by the time submit()
  // returns.
  if (!run_blocking_) return done(call(chip, export_name, input));
  auto pending = std::make_shared<Pending>();
  pending->host = this;
  pending->chip = chip;
  pending->export_name = std::move(export_name);
  pending->input = std::move(input);
  pending->done = std::move(done);
  std::optional<PluginHostError> refused;
  bool now = false;
  {
    std::lock_guard lock(turns_mutex_);
    Lane& lane = lanes_[chip.id];
    if (stopped_) {
      refused = quitting();
    } else if (lane.idle()) {
      // The same steps as in release(): reserve, mark as handed, count. Since the lane is no
      // longer idle, later calls queue behind this one.
      lane.reserved = true;
      lane.reserved_for = pending;
      pending->handed = true;
      ++handed_;
      now = true;
    } else if (lane.line.size() >= bounds_.queued_calls_max) {
      refused = PluginHostError{PluginHostError::Kind::Busy, chip.id};
    } else {
      auto waiter = std::make_shared<Waiter>();
      waiter->pending = pending;
      lane.line.push_back(std::move(waiter));
    }
    // After a stop the lookup above may have created an empty lane; it must not stay. In the busy
    // case the lane is not idle and is kept.
    if (refused && lane.idle()) lanes_.erase(chip.id);
  }
  // Answered after unlocking, because the callback may call back into the host.
  if (refused) return pending->finish(std::unexpected(std::move(*refused)));
  if (now) hand(std::move(pending));
}

// `instances` must already be out of the map, or a later call could still pick up an instance that
// is being interrupted.
void PluginHost::let_go(const std::vector<std::string>& chip_ids, std::vector<std::shared_ptr<Instance>> instances,
                        const PluginHostError& why) {
  std::vector<std::shared_ptr<Pending>> dropped;
  {
    std::lock_guard lock(turns_mutex_);
    // The lines are emptied before the interrupts: an interrupted call ends in release(), which
    // would otherwise start the next waiting call.
    for (const auto& id : chip_ids) {
      auto line = drop_line(id, why);
      dropped.insert(dropped.end(), std::make_move_iterator(line.begin()), std::make_move_iterator(line.end()));
    }
  }
  turns_changed_.notify_all();
  for (const auto& instance : instances) instance->plugin->interrupt();
  for (const auto& pending : dropped) pending->finish(std::unexpected(why));
}

void PluginHost::unload(std::string_view chip_id) {
  std::vector<std::shared_ptr<Instance>> dropped;
  {
    std::lock_guard lock(map_mutex_);
    auto it = instances_.find(chip_id);
    if (it != instances_.end()) {
      // Taken from the map first, so a call arriving after this builds a new instance and is not
      // hit by the interrupt.
      dropped.push_back(std::move(it->second));
      instances_.erase(it);
    }
  }
  let_go({std::string(chip_id)}, std::move(dropped), stopped_by_owner());
  bus_->forget_plugin(chip_id);
}

// With a, b and c loaded and only b in `keep`, a and c are stopped just as unload() would stop
// them. The map lock is released before let_go() takes the other one.
void PluginHost::retain(const std::set<std::string>& keep) {
  std::vector<std::string> dropped;
  std::vector<std::shared_ptr<Instance>> stopped;
  {
    std::lock_guard lock(map_mutex_);
    for (auto it = instances_.begin(); it != instances_.end();) {
      if (keep.contains(it->first)) {
        ++it;
        continue;
      }
      dropped.push_back(it->first);
      stopped.push_back(std::move(it->second));
      // erase() returns the next entry, so the loop must not advance again.
      it = instances_.erase(it);
    }
  }
  let_go(dropped, std::move(stopped), stopped_by_owner());
  for (const auto& id : dropped) bus_->forget_plugin(id);
}

// May run more than once, as the destructor calls it again; a second run finds no instances left
// to stop. It does not wait for running calls, only interrupts them.
void PluginHost::stop() {
  std::vector<std::string> chips;
  {
    std::lock_guard lock(turns_mutex_);
    // Two flags for two moments: stopped_ turns away calls that ask for a turn, halted_ stops a
    // call that already has its turn from building an instance.
    stopped_ = true;
    // Taken from the lanes and not from the instances: a chip whose first call is still to run has
    // a line but no instance yet.
    for (const auto& [id, lane] : lanes_) chips.push_back(id);
  }
  std::vector<std::shared_ptr<Instance>> running;
  {
    std::lock_guard lock(map_mutex_);
    halted_ = true;
    for (auto& [id, instance] : instances_) running.push_back(std::move(instance));
    instances_.clear();
  }
  let_go(chips, std::move(running), quitting());
}

}  // namespace novra::plugins
