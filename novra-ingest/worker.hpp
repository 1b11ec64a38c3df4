#pragma once
// One upload lane of an ingest job: takes the job's queued items one at a
// time and carries each through check, hash, probe, pack and upload, writing
// every step into the job table and the job file.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "novra-core/api_error.hpp"
#include "novra-ingest/registry.hpp"

namespace novra::ingest {

inline constexpr std::uint64_t kIngestMaxFileBytes = 2147483648ull;
inline constexpr std::uint32_t INGEST_MAX_ATTEMPTS = 5;

// The media probe: the probe record's JSON text, or none when nothing was
// learned. Without a probe every item has none.
using IngestMediaProbe = std::function<std::optional<std::string>(const std::filesystem::path&)>;
// The pause between upload attempts; without one the real sleep.
using IngestSleep = std::function<void(std::uint64_t ms)>;

// The probe and the pause, built at start-up and kept with the managed
// state. Tests replace either while jobs run, hence the lock.
class IngestHooks {
 public:
  explicit IngestHooks(IngestMediaProbe probe = {}, IngestSleep sleep = {})
      : probe_(std::move(probe)), sleep_(std::move(sleep)) {}
  void set_probe(IngestMediaProbe probe);
  void set_sleep(IngestSleep sleep);
  IngestMediaProbe probe() const;
  IngestSleep sleep() const;

 private:
  mutable std::mutex mutex_;  // guards probe_ and sleep_
  IngestMediaProbe probe_;
  IngestSleep sleep_;
};

// One upload attempt of a packed item to where the job stores its files: the
// stored row, or the failure that decides whether to try again.
using IngestUpload = std::function<std::expected<nlohmann::json, core::ApiError>(
    const IngestJob& job, const IngestItem& item, const std::string& file_id, const std::filesystem::path& bundle)>;
// A job's progress after a step, with the name of the item just taken.
using IngestProgress = std::function<void(const IngestJob& job, std::optional<std::string_view> item_name)>;

// What a job's lanes work with; every member is set, except hooks and the
// sinks, which may be empty.
struct IngestLaneEnv {
  std::shared_ptr<IngestRegistry> registry;
  std::shared_ptr<IngestHooks> hooks;
  IngestUpload upload;
  IngestProgress progress;
  IngestWarn warn;
};

void ingest_worker(const IngestLaneEnv& env, const std::string& job_id, std::shared_ptr<IngestJobControl> control);

// The first `n` ASCII letters and digits of `text`, in order.
std::string ascii_alnum_prefix(std::string_view text, std::size_t n);
bool ingest_upload_error_is_permanent(const core::ApiError& error);
std::uint64_t ingest_retry_delay_ms(std::uint32_t attempt);
// The lower-cased text after the last dot; empty without a usable one.
std::string ingest_file_extension(std::string_view file_name);
// The stored id: the known file id of that content, or "<base>-<8 hex>".
std::string ingest_file_id(const IngestJob& job, const IngestItem& item, std::string_view content_id, bool& folded);

}  // namespace novra::ingest
