// A server host for the browser tests of Server Update: a real sshd on
// loopback whose sessions find the deploy tests' fake docker first on their
// search path, and the team server's health endpoint answering from that
// fake's state (the tag of the running novra-server container).
//
// usage: novra-fake-deploy-host <fake docker script> <folder>
// It prints one JSON line ({"sshPort", "sshUser", "fingerprint", "serverUrl",
// "projectDir"}) or {"skip": why} when this machine cannot run sshd, then
// answers commands on standard input, one per line:
//   authorize <public key>     the SSH user accepts that key
//   container <name> <image> <yes|no> [data] [port]  the fake has that container
//   image <tag> <file>         writes a saved image of novra-server:<tag> to <file>
//   has <tag>                  prints "yes" when the host holds that tag
//   running                    prints the image of the running novra-server, or "none"
//   env                        prints the project's .env on one line
// and stops at the end of its input.
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "testing/file_bytes.hpp"
#include "testing/loopback_http_server.hpp"
#include "testing/run_program.hpp"
#include "testing/sshd_server.hpp"

namespace fs = std::filesystem;
using novra::testing::read_file;
using novra::testing::write_file;

namespace {

std::string running_image(const fs::path& docker) {
  std::error_code ec;
  if (!fs::exists(docker / "containers" / "novra-server", ec)) return "";
  std::istringstream line(read_file(docker / "containers" / "novra-server"));
  std::string image, running;
  line >> image >> running;
  return running == "yes" ? image : "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: novra-fake-deploy-host <fake docker script> <folder>\n";
    return 2;
  }
  if (auto why = novra::testing::SshdServer::unavailable(/*with_overlay=*/true)) {
    std::cout << nlohmann::json{{"skip", *why}}.dump() << std::endl;
    return 0;
  }
  const fs::path folder = fs::absolute(argv[2]);
  const fs::path docker = folder / "docker-state";
  const fs::path overlay = folder / "bin";
  const fs::path project = folder / "srv" / "novra";
  fs::create_directories(docker / "containers");
  fs::create_directories(overlay);
  write_file(docker / "compose", "");
  std::string fake = read_file(argv[1]);
  fake.replace(fake.find("@STATE@"), 7, docker.string());
  write_file(overlay / "docker", fake);
  fs::permissions(overlay / "docker", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);

  novra::testing::LoopbackHttpServer health([&](const novra::testing::HttpRequest& r) -> novra::testing::HttpReply {
    if (r.path() != "/v1/health") return {.status = 404, .body = "not found"};
    const std::string image = running_image(docker);
    if (!image.starts_with("novra-server:")) return {.status = 503, .body = "down"};
    return {.status = 200, .body = nlohmann::json{{"imageTag", image.substr(13)}}.dump()};
  });
  novra::testing::SshdServer sshd({folder / "sshd", folder / "authorized_keys", overlay});
  std::cout << nlohmann::json{{"sshPort", sshd.port()},
                              {"sshUser", sshd.user()},
                              {"fingerprint", sshd.host_key_fingerprint()},
                              {"serverUrl", health.base_url()},
                              {"projectDir", project.string()}}
                   .dump()
            << std::endl;

  std::string line;
  while (std::getline(std::cin, line)) {
    auto space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    std::istringstream words(rest);
    if (verb == "authorize") {
      write_file(folder / "authorized_keys", rest + "\n");
      std::cout << "ok" << std::endl;
    } else if (verb == "container") {
      std::string name, image, running, data, port;
      words >> name >> image >> running >> data >> port;
      write_file(docker / "containers" / name, image + " " + running + "\n");
      if (!data.empty()) {
        fs::create_directories(docker / "mounts");
        fs::create_directories(data);
        write_file(docker / "mounts" / name, data + "\n");
      }
      if (!port.empty()) {
        fs::create_directories(docker / "ports");
        write_file(docker / "ports" / name, port + "\n");
      }
      // The image of a container is on the host.
      if (image.starts_with("novra-server:")) {
        std::string images;
        std::error_code ec;
        if (fs::exists(docker / "images", ec)) images = read_file(docker / "images");
        write_file(docker / "images", images + image.substr(13) + "\n");
      }
      std::cout << "ok" << std::endl;
    } else if (verb == "image") {
      std::string tag, file;
      words >> tag >> file;
      const fs::path src = folder / ("image-" + tag);
      fs::create_directories(src);
      write_file(src / "manifest.json", nlohmann::json::array({{{"Config", "config.json"},
                                                                {"RepoTags", {"novra-server:" + tag}},
                                                                {"Layers", {"layer.tar"}}}})
                                            .dump());
      // Large enough that the upload reports several steps.
      write_file(src / "layer.tar", std::string(3 << 20, 'L'));
      auto made = novra::testing::run_program({"tar", "-cf", file, "-C", src.string(), "manifest.json", "layer.tar"});
      std::cout << (made.succeeded() ? "ok" : "tar failed: " + made.err) << std::endl;
    } else if (verb == "has") {
      std::error_code ec;
      const std::string images = fs::exists(docker / "images", ec) ? read_file(docker / "images") : "";
      std::cout << (("\n" + images).find("\n" + rest + "\n") != std::string::npos ? "yes" : "no") << std::endl;
    } else if (verb == "running") {
      const std::string image = running_image(docker);
      std::cout << (image.empty() ? "none" : image) << std::endl;
    } else if (verb == "env") {
      std::error_code ec;
      std::string env = fs::exists(project / ".env", ec) ? read_file(project / ".env") : "";
      for (auto& c : env)
        if (c == '\n') c = ' ';
      std::cout << env << std::endl;
    } else {
      std::cout << "unknown command" << std::endl;
    }
  }
  return 0;
}
