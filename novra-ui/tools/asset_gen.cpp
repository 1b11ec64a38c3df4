// Turns the web interface's build output into the embedded asset table: one
// Brotli stream per file, all streams in one blob that the generated source
// pulls in with .incbin, and a sorted key index beside it.
//
// usage: novra-asset-gen <dist folder> <output .cpp> <output blob>
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct File {
  std::string key;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string compress(const std::string& data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 64, '\0');
  size_t out_size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(out_size);
  return out;
}

std::string base64(const unsigned char* data, int n) {
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, n);
  out.resize(len);
  return out;
}

// Digests of the inline scripts of a page, in the form a content-security
// policy takes them.
void inline_script_digests(const std::string& html, std::vector<std::string>& out) {
  std::size_t pos = 0;
  while ((pos = html.find("<script", pos)) != std::string::npos) {
    std::size_t tag_end = html.find('>', pos);
    if (tag_end == std::string::npos) return;
    std::string tag = html.substr(pos, tag_end - pos);
    std::size_t close = html.find("</script>", tag_end);
    if (close == std::string::npos) return;
    if (tag.find(" src=") == std::string::npos) {
      std::string body = html.substr(tag_end + 1, close - tag_end - 1);
      unsigned char md[EVP_MAX_MD_SIZE];
      unsigned int md_len = 0;
      EVP_Digest(body.data(), body.size(), md, &md_len, EVP_sha256(), nullptr);
      out.push_back("'sha256-" + base64(md, static_cast<int>(md_len)) + "'");
    }
    pos = close;
  }
}

std::string c_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: novra-asset-gen <dist folder> <output .cpp> <output blob>\n";
    return 2;
  }
  try {
    const fs::path dist = argv[1];
    const fs::path out_cpp = argv[2];
    const fs::path out_blob = argv[3];
    if (!fs::is_directory(dist)) {
      std::cerr << "novra-asset-gen: " << dist << " is not a folder\n";
      return 1;
    }
    std::vector<fs::path> paths;
    for (const auto& e : fs::recursive_directory_iterator(dist)) {
      if (e.is_regular_file()) paths.push_back(e.path());
    }
    std::vector<File> files;
    std::vector<std::string> digests;
    std::string blob;
    for (const auto& p : paths) {
      File f;
      f.key = "/" + fs::relative(p, dist).generic_string();
      std::string data = read_all(p);
      if (f.key.ends_with(".html")) inline_script_digests(data, digests);
      std::string packed = compress(data);
      f.offset = blob.size();
      f.size = packed.size();
      blob += packed;
      files.push_back(std::move(f));
    }
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });
    if (std::none_of(files.begin(), files.end(), [](const File& f) { return f.key == "/index.html"; })) {
      std::cerr << "novra-asset-gen: " << dist << " holds no index.html\n";
      return 1;
    }
    std::sort(digests.begin(), digests.end());
    digests.erase(std::unique(digests.begin(), digests.end()), digests.end());

    {
      std::ofstream b(out_blob, std::ios::binary | std::ios::trunc);
      b.write(blob.data(), static_cast<std::streamsize>(blob.size()));
      if (!b) throw std::runtime_error("cannot write " + out_blob.string());
    }
    const std::string blob_path = fs::absolute(out_blob).string();
    if (blob_path.find_first_of("\"\\\n") != std::string::npos) {
      std::cerr << "novra-asset-gen: the build folder's path holds a quote or a backslash\n";
      return 1;
    }
    std::ostringstream o;
    o << "// Generated from the web interface's build output; do not edit.\n"
      << "#include \"novra-ui/asset_table.hpp\"\n\n"
      << "__asm__(\".section .rodata\\n.balign 16\\n.global novra_ui_asset_blob\\n"
         "novra_ui_asset_blob:\\n.incbin \\\"" << blob_path << "\\\"\\n.byte 0\\n.previous\\n\");\n"
      << "extern \"C\" const unsigned char novra_ui_asset_blob[];\n\n"
      << "namespace novra::ui {\nnamespace {\n"
      << "const EmbeddedAsset kAssets[] = {\n";
    for (const auto& f : files) o << "  {" << c_string(f.key) << ", " << f.offset << "u, " << f.size << "u},\n";
    o << "};\nconst std::string_view kDigests[] = {\n";
    for (const auto& d : digests) o << "  " << c_string(d) << ",\n";
    if (digests.empty()) o << "  \"\",\n";
    o << "};\n}  // namespace\n\n"
      << "const AssetTable& embedded_assets() {\n"
      << "  static const AssetTable table(novra_ui_asset_blob, kAssets, std::span(kDigests, "
      << digests.size() << "));\n  return table;\n}\n\n}  // namespace novra::ui\n";
    std::ofstream c(out_cpp, std::ios::trunc);
    c << o.str();
    if (!c) throw std::runtime_error("cannot write " + out_cpp.string());
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "novra-asset-gen: " << e.what() << "\n";
    return 1;
  }
}
