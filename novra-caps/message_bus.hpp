#pragma once
// The in-process message bus between chips: topic messages queued per chip
// (at most 256, the oldest pushed out) and datasets on offer. One lock guards
// everything; no operation calls out while holding it.
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

namespace novra::caps {

struct BusMessage {
  std::string topic;
  std::string from;
  nlohmann::json payload;
  bool operator==(const BusMessage&) const = default;
};

struct DatasetOffer {
  std::string blobId;
  nlohmann::json meta;
  bool operator==(const DatasetOffer&) const = default;
};

inline constexpr std::size_t kBusInboxLimit = 256;

class MessageBus {
 public:
  void subscribe_topic(std::string_view chip, std::string_view topic);
  void unsubscribe_topic(std::string_view chip, std::string_view topic);
  // Recipients in byte order, the publisher left out.
  std::vector<std::string> publish_message(std::string_view from, std::string_view topic, const nlohmann::json& payload);
  std::vector<BusMessage> take_inbox(std::string_view chip);
  void offer_dataset(std::string_view chip, std::string_view dataset, std::string blob_id, nlohmann::json meta);
  std::optional<DatasetOffer> pull_dataset(std::string_view source, std::string_view dataset) const;
  void forget_plugin(std::string_view chip);

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::unordered_set<std::string>> subscribers_;
  std::unordered_map<std::string, std::deque<BusMessage>> inboxes_;
  std::map<std::pair<std::string, std::string>, DatasetOffer> offers_;
};

// The messages of a poll: [{"topic", "from", "payload"}, ...], oldest first.
std::string bus_messages_json(const std::vector<BusMessage>& messages);
// The page-event payload {"__novraBus": {"topic", "from", "payload"}}.
nlohmann::json bus_page_event(const BusMessage& message);

}  // namespace novra::caps
