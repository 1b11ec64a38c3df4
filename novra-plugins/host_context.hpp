#pragma once
// Everything a chip's host functions may reach: fixed when the instance is
// built, never changed afterwards.
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "novra-caps/file_roots.hpp"
#include "novra-caps/message_bus.hpp"
#include "novra-plugins/host_services.hpp"
#include "novra-plugins/plugin_log.hpp"

namespace novra::plugins {

struct HostContext {
  std::string chip_id;
  std::filesystem::path data_dir;  // the plug-in data folder
  std::filesystem::path blob_dir;  // data_dir / "blobs"
  std::set<std::string> grants;
  std::shared_ptr<caps::MessageBus> bus;
  std::shared_ptr<HostServices> services;
  caps::BoundRoots roots;
  PluginLogSink log;
};

// One function's own copy of the context, behind its own lock.
struct HostFunctionContext {
  std::mutex lock;
  HostContext context;
};

}  // namespace novra::plugins
