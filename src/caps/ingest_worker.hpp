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

#include "novra-core/api_error.hpp"
#include "src/app/app_handle.hpp"
#include "src/caps/ingest_registry.hpp"

namespace novra::app::caps {

inline constexpr std::uint64_t kIngestMaxFileBytes = 2147483648ull;
inline constexpr std::uint32_t INGEST_MAX_ATTEMPTS = 5;

// The media probe: the probe record's JSON text, or none when nothing was
// learned. Without a probe every item has none.
using IngestMediaProbe = std::function<std::optional<std::string>(const std::filesystem::path&)>;
// The pause between upload attempts; without one the real sleep.
using IngestSleep = std::function<void(std::uint64_t ms)>;

// What the job threads call out to, built at start-up and kept with the
// managed state. Tests replace either while jobs run, hence the lock.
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

void ingest_worker(AppHandle app, std::string job_id, std::shared_ptr<IngestJobControl> control);

// The first `n` ASCII letters and digits of `text`, in order.
std::string ascii_alnum_prefix(std::string_view text, std::size_t n);
bool ingest_upload_error_is_permanent(const core::ApiError& error);
std::uint64_t ingest_retry_delay_ms(std::uint32_t attempt);
// The lower-cased text after the last dot; empty without a usable one.
std::string ingest_file_extension(std::string_view file_name);
// The stored id: the known file id of that content, or "<base>-<8 hex>".
std::string ingest_file_id(const IngestJob& job, const IngestItem& item, std::string_view content_id, bool& folded);

}  // namespace novra::app::caps
