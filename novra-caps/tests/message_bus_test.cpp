/*
 * Exercises the in-memory bus along its two paths: messages fan out from a publisher into one
 * inbox per subscriber, and dataset offers wait under their owner and name until pulled. Taking an
 * inbox empties it, while pulling an offer leaves it in place. Forgetting a plugin clears its side
 * of both.
 */
#include "novra-caps/message_bus.hpp"

#include <gtest/gtest.h>

namespace novra::caps {
namespace {

TEST(MessageBus, PublishReachesOtherSubscribersInByteOrder) {
  MessageBus bus;
  EXPECT_TRUE(bus.publish_message("x", "t", 1).empty());
  EXPECT_TRUE(bus.take_inbox("x").empty());
  for (const char* chip : {"b", "a", "ab", "pub"}) bus.subscribe_topic(chip, "t");
  // Subscribed as b, a, ab, pub but returned sorted, with the sender left out although it
  // subscribes too.
  EXPECT_EQ(bus.publish_message("pub", "t", {{"k", 1}}), (std::vector<std::string>{"a", "ab", "b"}));
  EXPECT_TRUE(bus.take_inbox("pub").empty());  // never its own message
  auto inbox = bus.take_inbox("a");
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_EQ(inbox[0], (BusMessage{"t", "pub", {{"k", 1}}}));
  EXPECT_TRUE(bus.take_inbox("a").empty());
  EXPECT_EQ(bus_messages_json(bus.take_inbox("b")), R"([{"topic":"t","from":"pub","payload":{"k":1}}])");
  EXPECT_EQ(bus_messages_json({}), "[]");
  EXPECT_EQ(bus_page_event(BusMessage{"t", "f", nullptr}).dump(), R"({"__novraBus":{"from":"f","payload":null,"topic":"t"}})");
}

TEST(MessageBus, InboxKeepsTheNewest256) {
  MessageBus bus;
  bus.subscribe_topic("r", "t");
  for (int i = 0; i < 300; ++i) bus.publish_message("p", "t", i);
  auto inbox = bus.take_inbox("r");
  ASSERT_EQ(inbox.size(), 256u);
  // 300 messages into 256 places drop the oldest 44, payloads 0 to 43, so 44 is at the front.
  EXPECT_EQ(inbox.front().payload, 44);
  EXPECT_EQ(inbox.back().payload, 299);
}

TEST(MessageBus, SubscriptionsAreSets) {
  MessageBus bus;
  bus.subscribe_topic("a", "t");
  bus.subscribe_topic("a", "t");
  // One unsubscribe undoes both subscribes; a counted subscription would still deliver here.
  bus.unsubscribe_topic("a", "t");
  EXPECT_TRUE(bus.publish_message("p", "t", 1).empty());
  bus.unsubscribe_topic("a", "never");
  bus.subscribe_topic("a", "");
  EXPECT_EQ(bus.publish_message("p", "", 1).size(), 1u);  // the empty topic is a topic
}

TEST(MessageBus, OffersAndForgetting) {
  MessageBus bus;
  bus.offer_dataset("a", "d", "h1.png", 1);
  bus.offer_dataset("a", "d", "h2.png", 2);
  bus.offer_dataset("b", "d", "h3.png", 3);
  // The second offer under the same owner and name replaced the first, while "b" holds its own
  // "d".
  EXPECT_EQ(bus.pull_dataset("a", "d"), (DatasetOffer{"h2.png", 2}));
  EXPECT_EQ(bus.pull_dataset("a", "d"), (DatasetOffer{"h2.png", 2}));  // pulling keeps the offer
  EXPECT_EQ(bus.pull_dataset("b", "d")->blobId, "h3.png");
  EXPECT_FALSE(bus.pull_dataset("a", "other").has_value());
  bus.subscribe_topic("a", "only-a");
  bus.subscribe_topic("a", "shared");
  bus.subscribe_topic("c", "shared");
  bus.publish_message("c", "shared", 1);
  // Chip "a" has a waiting message, two topics and an offer at this point, so the checks below
  // cover each kind of state and that "b" and "c" keep theirs.
  bus.forget_plugin("a");
  EXPECT_FALSE(bus.pull_dataset("a", "d").has_value());
  EXPECT_TRUE(bus.pull_dataset("b", "d").has_value());
  EXPECT_TRUE(bus.take_inbox("a").empty());
  EXPECT_TRUE(bus.publish_message("x", "only-a", 1).empty());
  EXPECT_EQ(bus.publish_message("x", "shared", 1), std::vector<std::string>{"c"});
  bus.forget_plugin("nobody");
}

}  // namespace
}  // namespace novra::caps
