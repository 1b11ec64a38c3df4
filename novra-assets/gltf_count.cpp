// Triangle counts from a glTF document's JSON alone. The binary container is
// unpacked here; the document is checked for the members and references the
// count relies on (and the other cross-references a glTF reader validates),
// and no buffer or image is ever loaded.
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "novra-assets/model_stats.hpp"
#include "novra-core/fail.hpp"
#include "novra-core/try.hpp"

namespace novra::assets {

namespace {

using nlohmann::json;

// Chunk tags in the form le32 yields: the bytes 4A 4F 53 4E, ASCII "JSON", read as 0x4E4F534A.
constexpr std::uint32_t kChunkJson = 0x4E4F534A;
constexpr std::uint32_t kChunkBin = 0x004E4942;

// Assembles the value byte by byte, so the result does not depend on the host's byte order or on
// alignment: 02 00 00 00 gives 2. There is no bounds check; callers make sure that at + 4 bytes
// exist.
std::uint32_t le32(std::span<const std::uint8_t> d, std::size_t at) {
  return std::uint32_t{d[at]} | std::uint32_t{d[at + 1]} << 8 | std::uint32_t{d[at + 2]} << 16 |
         std::uint32_t{d[at + 3]} << 24;
}

// The JSON chunk of a binary container.
std::expected<std::span<const std::uint8_t>, AssetError> glb_json_chunk(std::span<const std::uint8_t> data) {
  const std::string incomplete = "could not completely read the object";
  if (data.size() < 12) return std::unexpected(AssetError{incomplete});
  if (std::memcmp(data.data(), "glTF", 4) != 0) return std::unexpected(AssetError{"not glTF magic"});
  if (le32(data, 4) != 2) return std::unexpected(AssetError{"unsupported version"});
  // The stored length covers the whole container, its 12-byte header included. Testing length < 12
  // first keeps the unsigned subtraction from wrapping round. Input may be longer than stated:
  // with length 100 and 120 bytes of data, rest is the 88 bytes after the header and the last 20
  // are ignored.
  const std::uint32_t length = le32(data, 8);
  if (length < 12 || length - 12 > data.size() - 12) return std::unexpected(AssetError{incomplete});
  std::span<const std::uint8_t> rest = data.subspan(12, length - 12);

  // Takes the next chunk off the front of rest, which it captures by reference, so successive
  // calls walk through the container. The tag is tested before the length, so a chunk of the wrong
  // kind is reported as such even if its length is bad too.
  auto read_chunk = [&](std::uint32_t expected_type)
      -> std::expected<std::span<const std::uint8_t>, AssetError> {
    if (rest.size() < 8) return std::unexpected(AssetError{incomplete});
    const std::uint32_t chunk_length = le32(rest, 0);
    const std::uint32_t type = le32(rest, 4);
    // Dropping the 8-byte chunk header first means chunk_length is compared with payload bytes
    // alone: with 88 bytes left before this step, a length of 80 is the largest that passes.
    rest = rest.subspan(8);
    if (type != kChunkJson && type != kChunkBin) return std::unexpected(AssetError{"unknown chunk type"});
    if (type != expected_type)
      return std::unexpected(AssetError{type == kChunkJson ? "was not expecting JSON chunk" : "was not expecting BIN chunk"});
    if (chunk_length > rest.size())
      return std::unexpected(AssetError{type == kChunkJson ? "JSON chunk length exceeds that of slice"
                                                            : "BIN chunk length exceeds that of slice"});
    auto chunk = rest.first(chunk_length);
    rest = rest.subspan(chunk_length);
    return chunk;
  };
  auto json_chunk = read_chunk(kChunkJson);
  if (!json_chunk) return json_chunk;
  // The BIN chunk is optional, but bytes after the JSON chunk must begin with a well-formed one.
  // Its payload is discarded; TRY is there to pass on the error.
  if (!rest.empty()) {
    TRY(read_chunk(kChunkBin));
  }
  // This is a view into the caller's bytes, not a copy, so it is valid only as long as they are.
  return *json_chunk;
}

// Collects the problems of a document: shape errors stop the check at once
// (the document cannot be read), dangling references are gathered and
// reported together.
class DocumentCheck {
 public:
  explicit DocumentCheck(const json& root) : root_(root) {}

  // The early returns cover what the later passes need in order to walk the document at all. From
  // check_accessors() on, failures are only recorded and the remaining passes still run; the
  // verdict is drawn at the end. Bad enumeration values are not part of this result, so callers
  // hand it to finish().
  std::expected<void, AssetError> run() {
    if (!root_.is_object()) return novra::fail<AssetError>("invalid type: the document must be a JSON object");
    const json* asset = member(root_, "asset");
    if (!asset) return novra::fail<AssetError>("missing field `asset`");
    if (!asset->is_object()) return novra::fail<AssetError>("invalid type: `asset` must be an object");
    const json* version = member(*asset, "version");
    if (!version) return novra::fail<AssetError>("missing field `version`");
    if (!version->is_string()) return novra::fail<AssetError>("invalid type: `asset.version` must be a string");

    // Once these lists are known to be arrays of objects, count_of() and check_each() can use
    // size() and numeric subscripts without testing types again. A list that is absent is accepted
    // here.
    for (const char* name : {"accessors", "animations", "buffers", "bufferViews", "cameras", "images", "materials",
                             "meshes", "nodes", "samplers", "scenes", "skins", "textures"}) {
      const json* list = member(root_, name);
      if (list && (!list->is_array() || !all_objects(*list)))
        return novra::fail<AssetError>(fmt::format("invalid type: `{}` must be an array of objects", name));
    }

    check_accessors();
    check_buffer_views();
    check_each("buffers", [&](const json& b, const std::string& at) { required_unsigned(b, "byteLength", at); });
    check_meshes();
    check_nodes();
    check_each("scenes", [&](const json& s, const std::string& at) { index_list(s, "nodes", at, "nodes"); });
    // The default scene is optional. When "scenes" is absent the limit is 0, so even "scene": 0 is
    // reported as dangling.
    index(root_, "scene", "scene", "scenes");
    check_each("textures", [&](const json& t, const std::string& at) {
      index(t, "source", at + ".source", "images");
      index(t, "sampler", at + ".sampler", "samplers");
    });
    check_each("images", [&](const json& i, const std::string& at) { index(i, "bufferView", at + ".bufferView", "bufferViews"); });
    check_materials();
    check_skins();
    check_animations();
    check_each("cameras", [&](const json& c, const std::string& at) {
      const json* type = member(c, "type");
      if (!type) shape_error(fmt::format("missing field `type` at {}", at));
      else if (!type->is_string()) shape_error(fmt::format("invalid type: {}.type must be a string", at));
    });

    // A shape error takes precedence over dangling references, and only the first one recorded is
    // returned.
    if (!shape_error_.empty()) return novra::fail<AssetError>(shape_error_);
    if (!problems_.empty()) {
      std::string text = "invalid glTF:";
      // One bad default scene, for example, gives "invalid glTF: scene: Index out of range;".
      for (const auto& p : problems_) text += " " + p + ": Index out of range;";
      return std::unexpected(AssetError{text});
    }
    return {};
  }

 private:
  // Returns null both for an absent name and for a holder that is not an object. A member whose
  // value is JSON null counts as present and then fails the caller's type test. The pointer leads
  // into the document itself, so the document must not change while it is in use.
  static const json* member(const json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
  }
  static bool all_objects(const json& list) {
    for (const auto& item : list)
      if (!item.is_object()) return false;
    return true;
  }
  // An absent list counts as empty, which puts every index into it out of range.
  std::size_t count_of(const char* list) const {
    const json* l = member(root_, list);
    return l ? l->size() : 0;
  }
  // Keeps the first message and drops later ones, so the order of the passes in run() decides
  // which error the user sees.
  void shape_error(std::string text) {
    if (shape_error_.empty()) shape_error_ = std::move(text);
  }

  // Calls check with each entry and a label such as "meshes[2]" that prefixes its messages. A
  // return inside a callback ends the work on that entry only; the loop goes on with the next.
  template <typename F>
  void check_each(const char* list, F&& check) {
    const json* l = member(root_, list);
    if (!l) return;
    for (std::size_t i = 0; i < l->size(); ++i) check((*l)[i], fmt::format("{}[{}]", list, i));
  }

  void index_value(const json& value, const std::string& at, std::size_t limit) {
    // Both integer forms of the JSON library are accepted as long as the value is not negative;
    // -1, 3.0 and "3" are shape errors. This has to precede the range test, because the unsigned
    // conversion there would turn a negative number into a huge one and throw on a string.
    if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
      shape_error(fmt::format("invalid type: {} must be an index", at));
      return;
    }
    // The limit is a count, so with 3 accessors index 2 passes and index 3 is recorded.
    if (value.get<std::uint64_t>() >= limit) problems_.push_back(at);
  }
  // For optional references: an absent member is no error.
  void index(const json& object, const char* name, const std::string& at, const char* list) {
    if (const json* v = member(object, name)) index_value(*v, at, count_of(list));
  }
  // Takes a limit instead of a list name because an animation channel's sampler is counted within
  // its own animation, not in a list at the root.
  void required_index(const json& object, const char* name, const std::string& at, std::size_t limit) {
    const json* v = member(object, name);
    if (!v) return shape_error(fmt::format("missing field `{}` at {}", name, at));
    index_value(*v, at + "." + name, limit);
  }
  void index_list(const json& object, const char* name, const std::string& at, const char* list) {
    const json* v = member(object, name);
    if (!v) return;
    if (!v->is_array()) return shape_error(fmt::format("invalid type: {}.{} must be an array", at, name));
    // Each bad element is recorded under its own position, such as "scenes[0].nodes[1]", so one
    // list can add several problems.
    for (std::size_t i = 0; i < v->size(); ++i) index_value((*v)[i], fmt::format("{}.{}[{}]", at, name, i), count_of(list));
  }
  // accessor_count() later reads "count" as an unsigned 64-bit value without testing it and relies
  // on this check having passed.
  void required_unsigned(const json& object, const char* name, const std::string& at) {
    const json* v = member(object, name);
    if (!v) return shape_error(fmt::format("missing field `{}` at {}", name, at));
    if (!v->is_number_unsigned() && !(v->is_number_integer() && v->get<std::int64_t>() >= 0))
      shape_error(fmt::format("invalid type: {}.{} must be a non-negative integer", at, name));
  }

  void check_accessors() {
    check_each("accessors", [&](const json& a, const std::string& at) {
      required_unsigned(a, "count", at);
      const json* component = member(a, "componentType");
      if (!component) shape_error(fmt::format("missing field `componentType` at {}", at));
      else if (!component->is_number_integer()) shape_error(fmt::format("invalid type: {}.componentType must be an integer", at));
      else {
        // Unknown component types go to invalid_value_ and not to shape_error_: the document is
        // still readable, so the other passes' findings keep priority.
        const auto c = component->get<std::int64_t>();
        if (c != 5120 && c != 5121 && c != 5122 && c != 5123 && c != 5125 && c != 5126)
          invalid_value_.push_back(at + ".componentType");
      }
      const json* type = member(a, "type");
      if (!type) shape_error(fmt::format("missing field `type` at {}", at));
      else if (!type->is_string()) shape_error(fmt::format("invalid type: {}.type must be a string", at));
      else {
        // get_ref throws if the value is not a string, hence its place after the is_string() test.
        const auto& t = type->get_ref<const std::string&>();
        if (t != "SCALAR" && t != "VEC2" && t != "VEC3" && t != "VEC4" && t != "MAT2" && t != "MAT3" && t != "MAT4")
          invalid_value_.push_back(at + ".type");
      }
      index(a, "bufferView", at + ".bufferView", "bufferViews");
    });
  }
  void check_buffer_views() {
    check_each("bufferViews", [&](const json& v, const std::string& at) {
      required_index(v, "buffer", at, count_of("buffers"));
      required_unsigned(v, "byteLength", at);
    });
  }
  void check_meshes() {
    check_each("meshes", [&](const json& mesh, const std::string& at) {
      // An empty primitives array passes and simply adds no triangles. The all_objects() test
      // below is what lets the loop treat each primitive as an object.
      const json* primitives = member(mesh, "primitives");
      if (!primitives) return shape_error(fmt::format("missing field `primitives` at {}", at));
      if (!primitives->is_array() || !all_objects(*primitives))
        return shape_error(fmt::format("invalid type: {}.primitives must be an array of objects", at));
      for (std::size_t p = 0; p < primitives->size(); ++p) {
        const json& prim = (*primitives)[p];
        const std::string pat = fmt::format("{}.primitives[{}]", at, p);
        const json* attributes = member(prim, "attributes");
        if (!attributes) {
          shape_error(fmt::format("missing field `attributes` at {}", pat));
          continue;
        }
        if (!attributes->is_object()) {
          shape_error(fmt::format("invalid type: {}.attributes must be an object", pat));
          continue;
        }
        // Every attribute is checked, not just POSITION, the one the count uses. The label quotes
        // the attribute name, as in meshes[0].primitives[1].attributes["POSITION"].
        for (auto it = attributes->begin(); it != attributes->end(); ++it)
          index_value(it.value(), fmt::format("{}.attributes[\"{}\"]", pat, it.key()), count_of("accessors"));
        index(prim, "indices", pat + ".indices", "accessors");
        index(prim, "material", pat + ".material", "materials");
        // Mode is optional. An integer outside 0 to 6, such as 7, is an invalid value, while a
        // string or a fraction is a shape error.
        if (const json* mode = member(prim, "mode")) {
          if (!mode->is_number_integer()) shape_error(fmt::format("invalid type: {}.mode must be an integer", pat));
          else if (mode->get<std::int64_t>() < 0 || mode->get<std::int64_t>() > 6) invalid_value_.push_back(pat + ".mode");
        }
        if (const json* targets = member(prim, "targets")) {
          if (!targets->is_array() || !all_objects(*targets)) {
            shape_error(fmt::format("invalid type: {}.targets must be an array of objects", pat));
            continue;
          }
          // Each target maps attribute names to accessors, so its values are held to the same
          // limit as the attributes above.
          for (std::size_t t = 0; t < targets->size(); ++t)
            for (auto it = (*targets)[t].begin(); it != (*targets)[t].end(); ++it)
              index_value(it.value(), fmt::format("{}.targets[{}][\"{}\"]", pat, t, it.key()), count_of("accessors"));
        }
      }
    });
  }
  void check_nodes() {
    check_each("nodes", [&](const json& n, const std::string& at) {
      index(n, "camera", at + ".camera", "cameras");
      index(n, "mesh", at + ".mesh", "meshes");
      index(n, "skin", at + ".skin", "skins");
      index_list(n, "children", at, "nodes");
    });
  }
  void check_materials() {
    check_each("materials", [&](const json& m, const std::string& at) {
      // The texture slot itself may be missing, but one that is present must be an object with an
      // "index". A dangling one is labelled, for instance, materials[0].normalTexture.index.
      auto texture_info = [&](const json& holder, const char* name, const std::string& base) {
        const json* info = member(holder, name);
        if (!info) return;
        if (!info->is_object()) return shape_error(fmt::format("invalid type: {}.{} must be an object", base, name));
        required_index(*info, "index", base + "." + name, count_of("textures"));
      };
      if (const json* pbr = member(m, "pbrMetallicRoughness")) {
        if (!pbr->is_object()) return shape_error(fmt::format("invalid type: {}.pbrMetallicRoughness must be an object", at));
        texture_info(*pbr, "baseColorTexture", at + ".pbrMetallicRoughness");
        texture_info(*pbr, "metallicRoughnessTexture", at + ".pbrMetallicRoughness");
      }
      texture_info(m, "normalTexture", at);
      texture_info(m, "occlusionTexture", at);
      texture_info(m, "emissiveTexture", at);
    });
  }
  void check_skins() {
    check_each("skins", [&](const json& s, const std::string& at) {
      // index_list() accepts an absent list, so the required "joints" needs this test of its own.
      if (!member(s, "joints")) return shape_error(fmt::format("missing field `joints` at {}", at));
      index_list(s, "joints", at, "nodes");
      index(s, "skeleton", at + ".skeleton", "nodes");
      index(s, "inverseBindMatrices", at + ".inverseBindMatrices", "accessors");
    });
  }
  void check_animations() {
    check_each("animations", [&](const json& a, const std::string& at) {
      const json* channels = member(a, "channels");
      const json* samplers = member(a, "samplers");
      if (!channels) return shape_error(fmt::format("missing field `channels` at {}", at));
      if (!samplers) return shape_error(fmt::format("missing field `samplers` at {}", at));
      if (!channels->is_array() || !all_objects(*channels) || !samplers->is_array() || !all_objects(*samplers))
        return shape_error(fmt::format("invalid type: {} channels and samplers must be arrays of objects", at));
      for (std::size_t s = 0; s < samplers->size(); ++s) {
        const std::string sat = fmt::format("{}.samplers[{}]", at, s);
        required_index((*samplers)[s], "input", sat, count_of("accessors"));
        required_index((*samplers)[s], "output", sat, count_of("accessors"));
      }
      for (std::size_t c = 0; c < channels->size(); ++c) {
        const std::string cat = fmt::format("{}.channels[{}]", at, c);
        // The limit is this animation's own sampler count. With two samplers here, a channel
        // naming sampler 2 is dangling however many entries the root "samplers" list has.
        required_index((*channels)[c], "sampler", cat, samplers->size());
        const json* target = member((*channels)[c], "target");
        if (!target) {
          shape_error(fmt::format("missing field `target` at {}", cat));
          continue;
        }
        index(*target, "node", cat + ".target.node", "nodes");
      }
    });
  }

  // Held by reference, so the document must outlive the check.
  const json& root_;
  std::string shape_error_;
  // Paths of dangling references, in the order found; run() adds the wording.
  std::vector<std::string> problems_;
  std::vector<std::string> invalid_value_;

 public:
  // Enumerations out of their range are reported with the dangling references.
  std::expected<void, AssetError> finish(std::expected<void, AssetError> result) {
    // A failure from run() passes through unchanged, so bad enumeration values are named only when
    // the document has no shape error and no dangling reference.
    if (!result || invalid_value_.empty()) return result;
    std::string text = "invalid glTF:";
    for (const auto& p : invalid_value_) text += " " + p + ": Invalid value;";
    return std::unexpected(AssetError{text});
  }
};

// Does no checking of its own: it may be called only after DocumentCheck has passed, which
// guarantees that the index is in range and that "count" is a non-negative integer.
std::uint64_t accessor_count(const json& root, std::uint64_t index) {
  return root["accessors"][static_cast<std::size_t>(index)]["count"].get<std::uint64_t>();
}

}  // namespace

std::expected<ModelStats, AssetError> gltf_count(std::span<const std::uint8_t> data) {
  std::span<const std::uint8_t> document = data;
  // The size test keeps memcmp from reading past a shorter input. JSON text cannot begin with
  // these four letters, so the test separates the two forms reliably; without them the whole input
  // is parsed as JSON.
  if (data.size() >= 4 && std::memcmp(data.data(), "glTF", 4) == 0) {
    auto chunk = TRY(glb_json_chunk(data));
    document = chunk;
  }
  json root;
  try {
    root = json::parse(document.begin(), document.end());
  } catch (const json::exception& e) {
    return std::unexpected(AssetError{e.what()});
  }
  DocumentCheck check(root);
  // run() is evaluated first, as the argument of finish(), and TRY returns the error of either.
  // The unchecked subscripts below depend on this line having succeeded.
  TRY(check.finish(check.run()));

  // triCount is added to through a dereference, so it must hold a value from the start. A document
  // without meshes returns these zeros.
  ModelStats stats{0, 0};
  const auto meshes = root.find("meshes");
  if (meshes == root.end()) return stats;
  stats.meshCount = static_cast<std::uint32_t>(meshes->size());
  for (const auto& mesh : *meshes) {
    for (const auto& prim : mesh["primitives"]) {
      // An indexed primitive is counted from its index accessor: 36 indices give 12 triangles, and
      // a remainder is dropped, so 8 give 2. The continue keeps the POSITION accessor from being
      // added as well.
      if (auto indices = prim.find("indices"); indices != prim.end()) {
        *stats.triCount += accessor_count(root, indices->get<std::uint64_t>()) / 3;
        continue;
      }
      const auto& attributes = prim["attributes"];
      // Without indices the vertices are counted directly. A primitive that has no POSITION either
      // contributes nothing.
      if (auto position = attributes.find("POSITION"); position != attributes.end())
        *stats.triCount += accessor_count(root, position->get<std::uint64_t>()) / 3;
    }
  }
  return stats;
}

}  // namespace novra::assets
