/*
 * Checks the JSON text that pages get from the vault's events, once through a whole service and
 * once by calling the event object directly, reading the recorded payloads back from the sink in
 * both cases.
 */
#include "src/vault/vault_events_sink.hpp"

#include <gtest/gtest.h>

#include "novra-vault/vault_service.hpp"
#include "platform/runtime.hpp"
#include "src/tests/recording_sink.hpp"

namespace novra::app::vault {
namespace {

TEST(VaultEventsToPages, StoreChangesCarryTheServicesRevision) {
  app::testing::RecordingSink sink;
  platform::Runtime runtime;
  ::novra::vault::VaultService service(
      ::novra::vault::VaultDeps{.events = std::make_shared<VaultEventsToPages>(&sink), .runtime = runtime});
  // The revision isn't passed in: the service counts its own changes from 1, so three calls must
  // end at 3.
  for (int i = 1; i <= 3; ++i) service.changed();
  auto sent = sink.taken();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].second, R"({"type":"storeChanged","store":"artistVault","revision":1})");
  EXPECT_EQ(sent[2].second, R"({"type":"storeChanged","store":"artistVault","revision":3})");
  runtime.shutdown();
}

TEST(VaultEventsToPages, ScanProgressIsATaskOfTheVaultScanKind) {
  app::testing::RecordingSink sink;
  VaultEventsToPages events(&sink);
  // The phase alone decides the state: a fraction of 1.0 is still sent as failed, with the error
  // text beside it.
  events.scan_progress({"t1", "Scan failed", 1.0f, ::novra::vault::ScanPhase::failed, "boom"});
  auto sent = sink.taken();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].second,
            R"({"type":"taskProgress","task":{"id":"t1","kind":"artistVaultScan","label":"Scan failed","fraction":1.0,)"
            R"("state":"failed","error":"boom"}})");
  VaultEventsToPages nowhere(nullptr);
  nowhere.store_changed(1);  // no pages: nothing to send, nothing fails
}

}  // namespace
}  // namespace novra::app::vault
