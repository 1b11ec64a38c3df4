#include "novra-device/hardware_probe.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "testing/file_bytes.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::device {
namespace {
using novra::testing::ScratchDir;
using novra::testing::write_file;

TEST(HardwareProbe, ValueRules) {
  struct IntCase {
    const char* json;
    std::optional<std::int64_t> value;
  };
  const IntCase ints[] = {
      {R"(" 16 ")", 16},  {R"("+7")", 7},       {R"("-3")", -3},  {R"("1e3")", std::nullopt}, {R"("-")", std::nullopt},
      {R"("")", std::nullopt}, {R"("12a")", std::nullopt}, {"2.9", 2}, {"-2.9", -2}, {"18446744073709551615", INT64_MAX},
      {"1e30", INT64_MAX}, {"true", std::nullopt}, {"null", std::nullopt}, {R"("99999999999999999999")", std::nullopt},
  };
  for (const IntCase& c : ints) {
    auto v = nlohmann::json::parse(c.json);
    EXPECT_EQ(cim_int(&v), c.value) << c.json;
  }
  EXPECT_EQ(cim_int(nullptr), std::nullopt);
  nlohmann::json blank = "  ", number = 5, text = " x ";
  EXPECT_EQ(cim_text(&blank), std::nullopt);
  EXPECT_EQ(cim_text(&number), std::nullopt);
  EXPECT_EQ(cim_text(&text), "x");
  nlohmann::json doc = nlohmann::json::parse(R"({"one": {"a": 1}, "none": null, "many": [1, 2]})");
  EXPECT_EQ(cim_list(doc, "one").size(), 1u);
  EXPECT_TRUE(cim_list(doc, "none").empty());
  EXPECT_TRUE(cim_list(doc, "absent").empty());
  EXPECT_EQ(cim_list(doc, "many").size(), 2u);
}

TEST(HardwareProbe, MapsTheIntermediateDocument) {
  nlohmann::json doc = nlohmann::json::parse(R"({
    "cpu": {"Name": null, "NumberOfCores": 8, "NumberOfLogicalProcessors": "16"},
    "cs": {"TotalPhysicalMemory": "34359738368", "Name": "  host  "},
    "mem": [{"Capacity": 1024, "Speed": 3200, "Manufacturer": " Acme "}, {"Speed": 1}, null],
    "gpu": [{"Name": "RTX", "PNPDeviceID": "pci\\ven_10de&dev_1"}, {"PNPDeviceID": "PCI\\VEN_8086"},
            {"Name": "Both", "PNPDeviceID": "PCI\\VEN_1002&VEN_8086"}, {"Name": "Remote", "PNPDeviceID": "ROOT\\BASICDISPLAY"}],
    "board": null,
    "bios": {"SMBIOSBIOSVersion": "1.2"},
    "net": {"Name": "Intel Wireless-AC", "AdapterType": "Ethernet 802.3", "MACAddress": "aa"}
  })");
  DeviceProfile p = profile_from_cim(7, "linux", doc);
  EXPECT_EQ(p.hostname, "  host  ");
  ASSERT_TRUE(p.cpu);
  EXPECT_EQ(p.cpu->name, "");
  EXPECT_EQ(p.cpu->coresLogical, 16);
  ASSERT_TRUE(p.memory);
  EXPECT_EQ(p.memory->totalBytes, 34359738368);
  ASSERT_EQ(p.memory->modules.size(), 1u);
  EXPECT_EQ(p.memory->modules[0].manufacturer, "Acme");
  ASSERT_EQ(p.gpus.size(), 3u);
  EXPECT_EQ(p.gpus[0].vendor, GpuVendor::nvidia);
  EXPECT_TRUE(p.gpus[0].isReal);
  EXPECT_EQ(p.gpus[1].vendor, GpuVendor::amd);
  EXPECT_EQ(p.gpus[2].vendor, GpuVendor::other);
  EXPECT_FALSE(p.gpus[2].isReal);
  ASSERT_TRUE(p.motherboard);
  EXPECT_EQ(p.motherboard->biosVersion, "1.2");
  ASSERT_EQ(p.network.size(), 1u);
  EXPECT_EQ(p.network[0].kind, NetKind::wifi);  // the name rules come first

  nlohmann::json no_cs = nlohmann::json::parse(R"({"cs": null, "mem": [{"Capacity": 1}]})");
  DeviceProfile q = profile_from_cim(1, "linux", no_cs);
  EXPECT_FALSE(q.memory.has_value());
  EXPECT_FALSE(q.hostname.has_value());
  EXPECT_FALSE(q.motherboard.has_value());
}

TEST(HardwareProbe, NetworkKinds) {
  struct Case {
    const char* name;
    const char* type;
    NetKind kind;
  };
  const Case cases[] = {{"Wi-Fi 6", nullptr, NetKind::wifi},       {"Realtek 802.11ac", nullptr, NetKind::wifi},
                        {"Adapter", "Ethernet 802.3", NetKind::ethernet}, {"Intel GbE", nullptr, NetKind::ethernet},
                        {"Gigabit port", nullptr, NetKind::ethernet}, {"Bluetooth PAN", "Wireless", NetKind::other}};
  for (const Case& c : cases) {
    nlohmann::json doc = {{"net", {{{"Name", c.name}, {"AdapterType", c.type ? nlohmann::json(c.type) : nlohmann::json()}}}}};
    DeviceProfile p = profile_from_cim(0, "linux", doc);
    ASSERT_EQ(p.network.size(), 1u);
    EXPECT_EQ(p.network[0].kind, c.kind) << c.name;
  }
}

TEST(HardwareProbe, NvidiaOutputs) {
  DeviceProfile p;
  p.gpus = {GpuInfo{"a", GpuVendor::nvidia, {}, true, {}}, GpuInfo{"b", GpuVendor::nvidia, {}, true, {}},
            GpuInfo{"c", GpuVendor::nvidia, {}, false, {}}};
  apply_nvidia_outputs(p, "8192\r\n4096\n", "| NVIDIA-SMI 550   Driver Version: 550   CUDA Version:   12.4   |");
  EXPECT_EQ(p.gpus[0].vramBytes, 8589934592);
  EXPECT_EQ(p.gpus[1].vramBytes, 8589934592);
  EXPECT_EQ(p.gpus[2].vramBytes, std::nullopt);
  EXPECT_EQ(p.cudaVersion, "12.4");
  DeviceProfile q;
  q.gpus = {GpuInfo{"a", GpuVendor::nvidia, {}, true, {}}};
  apply_nvidia_outputs(q, "N/A", "no marker here");
  EXPECT_EQ(q.gpus[0].vramBytes, std::nullopt);
  EXPECT_EQ(q.cudaVersion, std::nullopt);
  apply_nvidia_outputs(q, "24576", "CUDA Version: x");
  EXPECT_EQ(q.gpus[0].vramBytes, 25769803776);
  EXPECT_EQ(q.cudaVersion, std::nullopt);
}

std::string first_value(const std::string& file, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) {
      auto colon = line.find(':');
      std::string v = line.substr(colon + 1);
      return v.substr(v.find_first_not_of(" \t"));
    }
  return {};
}

TEST(HardwareProbe, ReadsThisMachine) {
  DeviceProfile p = probe_device_hardware(42);
  EXPECT_EQ(p.capturedAt, 42);
  EXPECT_EQ(p.os, "linux");
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  EXPECT_EQ(p.hostname, std::string(host));
  ASSERT_TRUE(p.cpu.has_value());
  EXPECT_EQ(p.cpu->name, first_value("/proc/cpuinfo", "model name"));
  EXPECT_EQ(p.cpu->coresLogical, static_cast<std::int64_t>(std::thread::hardware_concurrency()));
  ASSERT_TRUE(p.memory.has_value());
  std::string kib = first_value("/proc/meminfo", "MemTotal");
  EXPECT_EQ(p.memory->totalBytes, std::stoll(kib) * 1024);
  EXPECT_TRUE(p.memory->modules.empty());
}

// A fake /sys with one NVIDIA adapter and a fake nvidia-smi on the search path.
class FakeMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dev = dir_ / "sys/bus/pci/devices/0000:01:00.0";
    write_file(dev / "class", "0x030000\n");
    write_file(dev / "vendor", "0x10de\n");
    write_file(dev / "device", "0x2204\n");
    write_file(dev / "subsystem_vendor", "0x1458\n");
    write_file(dev / "subsystem_device", "0x403b\n");
    write_file(dir_ / "sys/class/net/eth0/device/vendor", "0x8086");
    write_file(dir_ / "sys/class/net/eth0/type", "1\n");
    write_file(dir_ / "sys/class/net/eth0/address", "02:00:00:00:00:01\n");
    write_file(dir_ / "sys/class/net/lo/type", "772\n");  // no device: virtual
    std::filesystem::create_directories(dir_ / "bin");
    options_.proc_root = dir_ / "proc";
    options_.sys_root = dir_ / "sys";
    options_.search_path = (dir_ / "bin").string();
    options_.child_timeout = std::chrono::milliseconds(1500);
  }
  void fake_smi(const std::string& body) {
    auto path = dir_ / "bin/nvidia-smi";
    write_file(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
  }
  ScratchDir dir_;
  ProbeOptions options_;
};

TEST_F(FakeMachine, NvidiaSmiDrivesMemoryAndCuda) {
  fake_smi(
      "if [ \"$1\" = --query-gpu=memory.total ]; then echo 24576; else echo '| CUDA Version: 12.4 |'; fi\n");
  DeviceProfile p = probe_device_hardware(1, options_);
  ASSERT_EQ(p.gpus.size(), 1u);
  EXPECT_EQ(p.gpus[0].name, "PCI device 10de:2204");
  EXPECT_EQ(p.gpus[0].vendor, GpuVendor::nvidia);
  EXPECT_TRUE(p.gpus[0].isReal);
  EXPECT_EQ(p.gpus[0].vramBytes, 25769803776);
  EXPECT_EQ(p.cudaVersion, "12.4");
  ASSERT_EQ(p.network.size(), 1u);
  EXPECT_EQ(p.network[0].name, "eth0");
  EXPECT_EQ(p.network[0].kind, NetKind::ethernet);
  EXPECT_EQ(p.network[0].mac, "02:00:00:00:00:01");
  EXPECT_FALSE(p.cpu.has_value());  // no /proc in the fake machine
}

TEST_F(FakeMachine, HungNvidiaSmiIsKilledAndLearnsNothing) {
  fake_smi("exec sleep 600\n");
  DeviceProfile p = probe_device_hardware(1, options_);
  ASSERT_EQ(p.gpus.size(), 1u);
  EXPECT_EQ(p.gpus[0].vramBytes, std::nullopt);
  EXPECT_EQ(p.cudaVersion, std::nullopt);
}

}  // namespace
}  // namespace novra::device
