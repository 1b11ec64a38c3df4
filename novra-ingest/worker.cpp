/*
 * Drives one lane of an ingest job. ingest_worker claims a queued item by moving it to hashing
 * inside a registry update, and run_item then carries it to uploaded, failed or cancelled. The
 * registry holds the shared state: run_item reads a snapshot of the job and writes results back
 * through item_step, so the snapshot does not show them. A cancel marks the queued items as
 * cancelled, while a stop leaves them queued. The probe and the pause come from IngestHooks,
 * copied out under its lock and called without it.
 */
#include "novra-ingest/worker.hpp"

#include <chrono>
#include <cmath>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "novra-assets/extensions.hpp"
#include "novra-assets/hash.hpp"
#include "novra-core/ids.hpp"
#include "novra-core/text.hpp"
#include "novra-core/timefmt.hpp"
#include "novra-cloud/file_names.hpp"
#include "novra-core/json_read.hpp"
#include "novra-ingest/bundle.hpp"

namespace novra::ingest {
namespace {

namespace fs = std::filesystem;
using core::ApiError;
using core::ApiErrorCode;

// None stands for every way of learning nothing: no hook, no probe set, a probe that throws or
// gives no text, or text that read_ingest_probe rejects. run_item stores that and goes on, so a
// failed probe does not fail the item.
std::optional<assets::probe::MediaProbe> probe_file(const IngestLaneEnv& env, const fs::path& path) {
  IngestMediaProbe probe = env.hooks ? env.hooks->probe() : IngestMediaProbe{};
  if (!probe) return std::nullopt;
  std::optional<std::string> text;
  try {
    text = probe(path);
  } catch (...) {
    return std::nullopt;
  }
  if (!text) return std::nullopt;
  auto read = core::json::read_text(std::move(*text), read_ingest_probe);
  if (!read) return std::nullopt;
  return std::move(*read);
}

void retry_sleep(const IngestLaneEnv& env, std::uint64_t ms) {
  IngestSleep sleep = env.hooks ? env.hooks->sleep() : IngestSleep{};
  if (sleep) return sleep(ms);
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void warn(const IngestLaneEnv& env, std::string_view message) {
  if (env.warn) env.warn(message);
}

void progress(const IngestLaneEnv& env, const IngestJob& job, std::optional<std::string_view> item_name) {
  if (env.progress) env.progress(job, item_name);
}

// One item step: the item's change stamped with one clock reading.
std::expected<IngestJob, ApiError> item_step(IngestRegistry& registry, std::string_view job_id, std::string_view item_id,
                                             const std::function<void(IngestItem&)>& change) {
  // The change and its time stamp go in through one registry update. An id that matches no item
  // changes nothing, and the search stops at the first match. Callers pass the returned job on to
  // progress.
  return registry.update(job_id, [&](IngestJob& job) {
    const std::int64_t t = core::now_unix_ms();
    for (IngestItem& item : job.items) {
      if (item.id != item_id) continue;
      change(item);
      item.updatedAt = t;
      break;
    }
  });
}

void ingest_item_fail(const IngestLaneEnv& env, std::string_view job_id, std::string_view item_id, std::string text) {
  warn(env, fmt::format("{}/{}: FAILED \u2014 {}", job_id, item_id, text));
  auto copy = item_step(*env.registry, job_id, item_id, [&](IngestItem& item) {
    item.state = IngestItemState::failed;
    item.error = text;
  });
  if (copy) progress(env, *copy, std::nullopt);
}

// Runs inside a registry update. Items that a lane has already taken keep their state and are
// finished by that lane, while the job's cancelled flag keeps other lanes from claiming more.
void cancel_queued(IngestJob& job) {
  const std::int64_t t = core::now_unix_ms();
  job.cancelled = true;
  for (IngestItem& item : job.items) {
    if (item.state != IngestItemState::queued) continue;
    item.state = IngestItemState::cancelled;
    item.updatedAt = t;
  }
}

// Carries one taken item to its end.
void run_item(const IngestLaneEnv& env, const IngestJob& job, const IngestItem& item, const IngestJobControl& control) {
  const std::string& job_id = job.id;
  const fs::path path(item.path);
  std::error_code ec;
  fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) {
    if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return ingest_item_fail(env, job_id, item.id, "cannot read: " + ec.message());
  }
  if (!fs::is_regular_file(status)) return ingest_item_fail(env, job_id, item.id, "not a file");
  std::string ext = ingest_file_extension(item.name);
  if (!assets::asset_ext_is_indexable(ext))
    return ingest_item_fail(env, job_id, item.id, "." + ext + " is not an accepted asset type");
  std::uint64_t size = fs::file_size(path, ec);
  if (ec) return ingest_item_fail(env, job_id, item.id, "cannot read: " + ec.message());
  if (size == 0) return ingest_item_fail(env, job_id, item.id, "empty file");
  // A file of exactly 2147483648 bytes still passes. The message rounds down to whole MB, so a 3
  // GB file reads as 3072 MB.
  if (size > kIngestMaxFileBytes)
    return ingest_item_fail(env, job_id, item.id, fmt::format("{} MB is over the 2 GB server cap", size / 1048576));

  auto digest = assets::asset_hash_file(path);
  if (!digest) return ingest_item_fail(env, job_id, item.id, "hash: " + digest.error().message());
  const std::string content_id = "blake3:" + *digest;
  std::optional<assets::probe::MediaProbe> probe = probe_file(env, path);
  bool folded = false;
  const std::string file_id = ingest_file_id(job, item, content_id, folded);
  if (auto ok = cloud::validate_file_name(file_id, "fileId"); !ok)
    return ingest_item_fail(env, job_id, item.id, ok.error().message);
  if (control.cancel.load()) {
    item_step(*env.registry, job_id, item.id, [](IngestItem& i) { i.state = IngestItemState::cancelled; });
    return;
  }
  item_step(*env.registry, job_id, item.id, [&](IngestItem& i) {
    i.state = IngestItemState::packing;
    i.sizeBytes = size;
    i.contentId = content_id;
    i.fileId = file_id;
    i.folded = folded;
    i.probe = probe;
  });

  // The bundle is made once, sent again on each attempt, and removed after the loop whether the
  // upload worked or not. A failed removal does not fail the item.
  auto bundle = server_file_bundle(path, {});
  if (!bundle) return ingest_item_fail(env, job_id, item.id, "pack: " + bundle.error().message);
  item_step(*env.registry, job_id, item.id, [](IngestItem& i) { i.state = IngestItemState::uploading; });

  std::expected<nlohmann::json, ApiError> result;
  for (std::uint32_t attempt = 1;; ++attempt) {
    item_step(*env.registry, job_id, item.id, [&](IngestItem& i) { i.attempts = attempt; });
    result = env.upload(job, item, file_id, *bundle);
    if (result) break;
    // Trying ends on an error that a repeat would not mend, on the fifth attempt, or on a cancel.
    // No pause follows the last attempt, so an item waits at most four times.
    const bool give_up = ingest_upload_error_is_permanent(result.error()) || attempt >= INGEST_MAX_ATTEMPTS ||
                         control.cancel.load();
    warn(env, fmt::format("{}/{} '{}' attempt {}: {}{}", job_id, item.id, item.name, attempt,
                          result.error().message, give_up ? " (giving up)" : ""));
    if (give_up) break;
    retry_sleep(env, ingest_retry_delay_ms(attempt));
  }
  fs::remove(*bundle, ec);
  if (!result) return ingest_item_fail(env, job_id, item.id, result.error().message);
  auto copy = item_step(*env.registry, job_id, item.id, [&](IngestItem& i) {
    i.state = IngestItemState::uploaded;
    i.error.reset();
    i.row = *result;
  });
  if (copy) progress(env, *copy, std::nullopt);
}

}  // namespace

void IngestHooks::set_probe(IngestMediaProbe probe) {
  std::lock_guard lock(mutex_);
  probe_ = std::move(probe);
}

void IngestHooks::set_sleep(IngestSleep sleep) {
  std::lock_guard lock(mutex_);
  sleep_ = std::move(sleep);
}

IngestMediaProbe IngestHooks::probe() const {
  std::lock_guard lock(mutex_);
  // Hands out a copy, so the lock is free again before the caller runs the function. A slow probe
  // does not hold up set_probe, and a replacement leaves a running call untouched.
  return probe_;
}

IngestSleep IngestHooks::sleep() const {
  std::lock_guard lock(mutex_);
  return sleep_;
}

std::string ascii_alnum_prefix(std::string_view text, std::size_t n) {
  std::string out;
  for (char c : text) {
    if (out.size() >= n) break;
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) out.push_back(c);
  }
  return out;
}

// True makes run_item stop trying at once. An io error is sorted by its message, matched in lower
// case, because that code covers both full storage and failures that may pass. Codes not listed
// count as worth another attempt.
bool ingest_upload_error_is_permanent(const ApiError& error) {
  switch (error.code) {
    case ApiErrorCode::notFound:
    case ApiErrorCode::invalidArgument:
    case ApiErrorCode::permissionDenied:
      return true;
    case ApiErrorCode::io: {
      const std::string m = core::ascii_lower(error.message);
      return m.find("storage quota") != std::string::npos || m.find("insufficient storage") != std::string::npos ||
             m.find("empty bundle") != std::string::npos;
    }
    default:
      return false;
  }
}

// Gives a random pause between zero and a cap that doubles per attempt: 500 ms for attempt 1, 1000
// for 2, 4000 for 4, and 30000 from attempt 7 on, where 500 << 6 would be 32000. Attempt 0 counts
// as 1. The exponent stops at 20 so that a large attempt number cannot overflow the shift.
std::uint64_t ingest_retry_delay_ms(std::uint32_t attempt) {
  const std::uint32_t exponent = std::min<std::uint32_t>(attempt == 0 ? 0 : attempt - 1, 20);
  const std::uint64_t cap = std::min<std::uint64_t>(500ull << exponent, 30000);
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // The seed must not be zero, because the shifts and xors below turn zero into zero. The + 1 sees
  // to that for clock values, and this constant is used when the clock lies before the epoch.
  std::uint64_t s = 0x9E3779B97F4A7C15ull;
  if (since_epoch.count() >= 0)
    s = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count()) + 1;
  s ^= s << 13;
  s ^= s >> 7;
  s ^= s << 17;
  const double r = static_cast<double>(s >> 11) * 0x1.0p-53;
  return static_cast<std::uint64_t>(static_cast<double>(cap) * r);
}

std::string ingest_file_extension(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  // A missing, leading or trailing dot gives no extension: ".env" and "name." yield an empty
  // string, while "a.tar.GZ" yields "gz".
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == file_name.size()) return {};
  std::string_view ext = file_name.substr(dot + 1);
  if (!core::valid_utf8(ext)) return {};
  return core::ascii_lower(ext);
}

// Content the job already knows takes its known id and sets folded; an empty known id counts as
// unknown. Otherwise the digest's first 8 letters or digits are added to the base: "cat" with
// "blake3:AB12cd34ef" gives "cat-ab12cd34".
std::string ingest_file_id(const IngestJob& job, const IngestItem& item, std::string_view content_id, bool& folded) {
  auto known = job.knownContent.find(std::string(content_id));
  if (known != job.knownContent.end() && !known->second.empty()) {
    folded = true;
    return known->second;
  }
  folded = false;
  const std::size_t colon = content_id.find(':');
  std::string_view digest = colon == std::string_view::npos ? content_id : content_id.substr(colon + 1);
  const std::string suffix = core::ascii_lower(ascii_alnum_prefix(digest, 8));
  return suffix.empty() ? item.fileIdBase : item.fileIdBase + "-" + suffix;
}

void ingest_worker(const IngestLaneEnv& env, const std::string& job_id, std::shared_ptr<IngestJobControl> control) {
  IngestRegistry& registry = *env.registry;
  while (true) {
    if (control->cancel.load()) {
      (void)registry.update(job_id, cancel_queued);
      return;
    }
    // The program is shutting down: what is queued stays queued for the
    // next start to resume.
    if (control->stop && control->stop->aborted()) return;
    std::optional<std::string> taken;
    // Finding and claiming share one update; if they were split, another lane could take the same
    // item in between. A cancelled job leaves taken empty, which ends the lane.
    auto step = registry.update(job_id, [&](IngestJob& job) {
      if (job.cancelled) return;
      for (IngestItem& item : job.items) {
        if (item.state != IngestItemState::queued) continue;
        item.state = IngestItemState::hashing;
        item.updatedAt = core::now_unix_ms();
        taken = item.id;
        break;
      }
    });
    if (!step || !taken) return;
    for (const IngestItem& item : step->items)
      if (item.id == *taken) progress(env, *step, std::string_view(item.name));
    std::optional<IngestJob> copy = registry.copy(job_id);
    if (!copy) continue;
    // Points into copy, so copy has to stay alive and unchanged until run_item returns.
    const IngestItem* item = nullptr;
    for (const IngestItem& i : copy->items)
      if (i.id == *taken) item = &i;
    if (!item) continue;
    run_item(env, *copy, *item, *control);
  }
}

}  // namespace novra::ingest
