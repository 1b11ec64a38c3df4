#include "novra-caps/message_bus.hpp"

#include <algorithm>

#include "novra-core/json_write.hpp"

namespace novra::caps {

void MessageBus::subscribe_topic(std::string_view chip, std::string_view topic) {
  std::lock_guard lock(mutex_);
  subscribers_[std::string(topic)].insert(std::string(chip));
}

void MessageBus::unsubscribe_topic(std::string_view chip, std::string_view topic) {
  std::lock_guard lock(mutex_);
  auto it = subscribers_.find(std::string(topic));
  if (it == subscribers_.end()) return;
  it->second.erase(std::string(chip));
  if (it->second.empty()) subscribers_.erase(it);
}

std::vector<std::string> MessageBus::publish_message(std::string_view from, std::string_view topic,
                                                     const nlohmann::json& payload) {
  std::lock_guard lock(mutex_);
  auto it = subscribers_.find(std::string(topic));
  if (it == subscribers_.end()) return {};
  std::vector<std::string> recipients;
  for (const std::string& chip : it->second)
    if (chip != from) recipients.push_back(chip);
  std::sort(recipients.begin(), recipients.end());
  for (const std::string& chip : recipients) {
    auto& inbox = inboxes_[chip];
    inbox.push_back(BusMessage{std::string(topic), std::string(from), payload});
    while (inbox.size() > kBusInboxLimit) inbox.pop_front();
  }
  return recipients;
}

std::vector<BusMessage> MessageBus::take_inbox(std::string_view chip) {
  std::deque<BusMessage> taken;
  {
    std::lock_guard lock(mutex_);
    auto it = inboxes_.find(std::string(chip));
    if (it == inboxes_.end()) return {};
    taken = std::move(it->second);
    inboxes_.erase(it);
  }
  return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
}

void MessageBus::offer_dataset(std::string_view chip, std::string_view dataset, std::string blob_id, nlohmann::json meta) {
  std::lock_guard lock(mutex_);
  offers_.insert_or_assign({std::string(chip), std::string(dataset)}, DatasetOffer{std::move(blob_id), std::move(meta)});
}

std::optional<DatasetOffer> MessageBus::pull_dataset(std::string_view source, std::string_view dataset) const {
  std::lock_guard lock(mutex_);
  auto it = offers_.find({std::string(source), std::string(dataset)});
  if (it == offers_.end()) return std::nullopt;
  return it->second;
}

void MessageBus::forget_plugin(std::string_view chip) {
  std::lock_guard lock(mutex_);
  const std::string id(chip);
  for (auto it = subscribers_.begin(); it != subscribers_.end();) {
    it->second.erase(id);
    it = it->second.empty() ? subscribers_.erase(it) : std::next(it);
  }
  inboxes_.erase(id);
  for (auto it = offers_.begin(); it != offers_.end();) it = it->first.first == id ? offers_.erase(it) : std::next(it);
}

namespace {
void write_message(core::json::Writer& w, const BusMessage& m) {
  w.begin_object().member("topic", m.topic).member("from", m.from).key("payload").free_value(m.payload).end_object();
}
}  // namespace

std::string bus_messages_json(const std::vector<BusMessage>& messages) {
  core::json::Writer w(core::json::Style::Compact);
  w.begin_array();
  for (const BusMessage& m : messages) write_message(w, m);
  w.end_array();
  return std::move(w).finish().value_or("[]");
}

nlohmann::json bus_page_event(const BusMessage& m) {
  return nlohmann::json{{"__novraBus", {{"topic", m.topic}, {"from", m.from}, {"payload", m.payload}}}};
}

}  // namespace novra::caps
