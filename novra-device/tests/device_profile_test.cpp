#include "novra-device/device_profile.hpp"

#include <gtest/gtest.h>

#include "testing/file_bytes.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::device {
namespace {
namespace json = core::json;

std::string pretty(const DeviceProfile& p) { return json::to_text(p).value(); }
json::Result<DeviceProfile> parse(const std::string& text) { return json::read_text(text, read_device_profile); }

// Only the two members every profile has.
DeviceProfile bare_profile(std::int64_t captured_at, std::string os) {
  DeviceProfile p;
  p.capturedAt = captured_at;
  p.os = std::move(os);
  return p;
}

DeviceProfile full_profile() {
  DeviceProfile p;
  p.capturedAt = 1769846709750;
  p.os = "linux";
  p.hostname = " studio-01 ";
  p.cpu = CpuInfo{"Ryzen", 8, std::nullopt};
  p.memory = MemoryInfo{34359738368, {MemoryModule{17179869184, std::nullopt, std::nullopt}, MemoryModule{1, 3200, "Acme"}}};
  p.gpus = {GpuInfo{"RTX", GpuVendor::nvidia, "550.1", true, 8589934592}, GpuInfo{"Soft", GpuVendor::other, std::nullopt, false, std::nullopt}};
  p.motherboard = BoardInfo{std::nullopt, std::nullopt, std::nullopt};
  p.network = {NetAdapter{"eth0", NetKind::ethernet, "aa:bb"}, NetAdapter{"wl", NetKind::wifi, std::nullopt}};
  p.cudaVersion = "12.4";
  return p;
}

TEST(DeviceProfile, WritesTheDocumentForm) {
  DeviceProfile minimal = bare_profile(1, "linux");
  EXPECT_EQ(pretty(minimal), "{\n  \"capturedAt\": 1,\n  \"os\": \"linux\"\n}");
  EXPECT_EQ(json::to_text(minimal, json::Style::Compact).value(), R"({"capturedAt":1,"os":"linux"})");
  std::string text = json::to_text(full_profile(), json::Style::Compact).value();
  EXPECT_EQ(text,
            R"({"capturedAt":1769846709750,"os":"linux","hostname":" studio-01 ","cpu":{"name":"Ryzen","coresPhysical":8,"coresLogical":null},)"
            R"("memory":{"totalBytes":34359738368,"modules":[{"capacityBytes":17179869184,"speedMhz":null,"manufacturer":null},{"capacityBytes":1,"speedMhz":3200,"manufacturer":"Acme"}]},)"
            R"("gpus":[{"name":"RTX","vendor":"nvidia","driverVersion":"550.1","isReal":true,"vramBytes":8589934592},{"name":"Soft","vendor":"other","isReal":false}],)"
            R"("motherboard":{"manufacturer":null,"product":null,"biosVersion":null},)"
            R"("network":[{"name":"eth0","kind":"ethernet","mac":"aa:bb"},{"name":"wl","kind":"wifi"}],"cudaVersion":"12.4"})");
  auto back = parse(pretty(full_profile()));
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(*back, full_profile());
}

TEST(DeviceProfile, ReadingRules) {
  struct Case {
    const char* name;
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"only required", R"({"capturedAt": 1, "os": "linux"})", true},
      {"unknown members at any level", R"({"capturedAt": 1, "os": "x", "comment": 1, "cpu": {"name": "", "extra": []}})", true},
      {"null objects", R"({"capturedAt": 1, "os": "x", "cpu": null, "memory": null, "motherboard": null})", true},
      {"no capturedAt", R"({"os": "linux"})", false},
      {"os null", R"({"capturedAt": 1, "os": null})", false},
      {"gpus null", R"({"capturedAt": 1, "os": "x", "gpus": null})", false},
      {"network null", R"({"capturedAt": 1, "os": "x", "network": null})", false},
      {"modules null", R"({"capturedAt": 1, "os": "x", "memory": {"totalBytes": 1, "modules": null}})", false},
      {"vendor in capitals", R"({"capturedAt": 1, "os": "x", "gpus": [{"name": "g", "vendor": "Nvidia", "isReal": true}]})", false},
      {"unknown kind", R"({"capturedAt": 1, "os": "x", "network": [{"name": "n", "kind": "fibre"}]})", false},
      {"gpu without isReal", R"({"capturedAt": 1, "os": "x", "gpus": [{"name": "g", "vendor": "amd"}]})", false},
      {"fraction", R"({"capturedAt": 1.5, "os": "x"})", false},
      {"exponent", R"({"capturedAt": 1e3, "os": "x"})", false},
      {"beyond i64", R"({"capturedAt": 1, "os": "x", "memory": {"totalBytes": 18446744073709551615}})", false},
      {"duplicate", R"({"capturedAt": 1, "os": "x", "os": "y"})", false},
  };
  for (const Case& c : cases) {
    auto p = parse(c.text);
    EXPECT_EQ(p.has_value(), c.ok) << c.name << ": " << (p ? "" : p.error().text());
  }
  auto minimal = parse(R"({"capturedAt": 1, "os": "linux"})").value();
  EXPECT_FALSE(minimal.hostname || minimal.cpu || minimal.memory || minimal.motherboard || minimal.cudaVersion);
  EXPECT_TRUE(minimal.gpus.empty() && minimal.network.empty());
}

TEST(DeviceProfile, StoreLoadsWritesAndQuarantines) {
  novra::testing::ScratchDir dir;
  auto path = dir / "device-profile.json";
  DeviceProfileStore empty = load_device_profile(path);
  EXPECT_FALSE(empty.profile.has_value());
  ASSERT_TRUE(write_device_profile(empty, full_profile()).has_value());
  EXPECT_EQ(load_device_profile(path).profile, full_profile());

  novra::testing::write_file(path, R"({"capturedAt": 1})");
  ::testing::internal::CaptureStderr();
  DeviceProfileStore bad = load_device_profile(path);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(bad.profile.has_value());
  EXPECT_EQ(err, "[novra-stores] " + path.string() + " is corrupt (missing field `os` at line 1 column 17); quarantining\n");
  EXPECT_TRUE(std::filesystem::exists(path.string() + ".corrupt"));

  // A failed write keeps the new profile in memory.
  DeviceProfileStore blocked{std::nullopt, dir / "device-profile.json.corrupt" / "x.json"};
  EXPECT_FALSE(write_device_profile(blocked, bare_profile(5, "linux")).has_value());
  EXPECT_EQ(blocked.profile->capturedAt, 5);
}

}  // namespace
}  // namespace novra::device
