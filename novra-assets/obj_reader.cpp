/*
 * Reads OBJ text one line at a time and keeps running totals instead of geometry. Vertex
 * statements only raise the totals in Counts, and face statements add to one PendingModel and note
 * the largest index used. When a model ends, its noted indices are checked against the totals, its
 * index count is stored and the pending state starts afresh. Material libraries come in through a
 * callback, for which a loader confined to one folder is given here; it shares the line and word
 * handling.
 */
#include "novra-assets/obj_reader.hpp"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "novra-assets/unicode_text.hpp"
#include "platform/regular_file.hpp"
#include "novra-core/try.hpp"

namespace novra::assets {

namespace {

// Splits at runs of Unicode white space.
class Words {
 public:
  // Holds only a view, and the words it gives are views into the same line, so they are valid
  // until the next getline call overwrites the buffer.
  explicit Words(std::string_view line) : rest_(line) {}
  std::optional<std::string_view> next() {
    skip_space();
    if (rest_.empty()) return std::nullopt;
    std::size_t end = 0;
    while (end < rest_.size() && unicode_space_length(rest_.substr(end)) == 0) ++end;
    std::string_view word = rest_.substr(0, end);
    rest_.remove_prefix(end);
    return word;
  }

 private:
  void skip_space() {
    for (std::size_t n; (n = unicode_space_length(rest_)) != 0;) rest_.remove_prefix(n);
  }
  std::string_view rest_;
};

bool parse_float(std::string_view word, float& out) {
  // The limit keeps the word and its terminating NUL inside the 260-byte buffer below. strtof
  // needs that NUL, which a view into the line does not have.
  if (word.empty() || word.size() > 256) return false;
  std::string_view digits = word;
  if (digits[0] == '+' || digits[0] == '-') digits.remove_prefix(1);
  // strtof also reads hexadecimal floats, which OBJ numbers are not.
  if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) return false;
  char buffer[260];
  std::memcpy(buffer, word.data(), word.size());
  buffer[word.size()] = '\0';
  char* end = nullptr;
  out = std::strtof(buffer, &end);
  // The whole word must have been used: "1.5abc" stops strtof early and is refused.
  return end == buffer + word.size();
}

// Takes up to n words as floats; gives true when n were read and all parsed.
// Parsed values are counted even when a later one fails.
bool parse_floats(Words& words, std::uint64_t& count, int n) {
  for (int i = 0; i < n; ++i) {
    auto w = words.next();
    if (!w) return false;
    float v = 0;
    if (!parse_float(*w, v)) return false;
    ++count;
  }
  return true;
}

bool parse_index(std::string_view text, std::int64_t& out) {
  // from_chars takes a minus sign but no plus sign, so a plus is removed first.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return false;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // Fails on an index too large for 64 bits and on leftover characters, as in "1.5".
  return ec == std::errc() && ptr == text.data() + text.size();
}

// Turns an OBJ index, counted from 1, into one counted from 0. With 8 elements, 3 gives 2 and -1
// gives 7, while 0 and -9 both give 2^64 - 1, which the later bounds check refuses.
std::uint64_t resolve(std::int64_t x, std::uint64_t size) {
  // Relative indices count back from the elements read so far; 0 and indices
  // before the first element wrap to a value no array holds.
  if (x < 0) return size + static_cast<std::uint64_t>(x);
  return static_cast<std::uint64_t>(x) - 1;
}

// The model being gathered. Keeping the largest index of each kind is enough to check all its
// corners at once, and an empty slot tells "never used" apart from index 0.
struct PendingModel {
  std::uint64_t index_count = 0;
  bool has_faces = false;
  std::optional<std::uint64_t> max_v, max_vt, max_vn;
  bool invalid_polygon = false;

  void note(std::optional<std::uint64_t>& slot, std::uint64_t value) {
    if (!slot || value > *slot) slot = value;
  }
};

// Totals for the whole file, never reset between models, because OBJ indices run on across them.
// They count single floats, so users divide by 3, or by 2 for texture coordinates.
struct Counts {
  std::uint64_t positions = 0;  // floats
  std::uint64_t colors = 0;     // floats
  std::uint64_t texcoords = 0;  // floats
  std::uint64_t normals = 0;    // floats
};

// Runs when a model ends, not at each face, so a face may name a vertex that follows it within the
// same model. With 24 position floats there are 8 vertices: index 7 passes and 8 fails.
std::expected<void, ObjError> check_model(const PendingModel& model, const Counts& counts) {
  if (model.invalid_polygon) return std::unexpected(ObjError::InvalidPolygon);
  if (model.max_v && *model.max_v >= counts.positions / 3) return std::unexpected(ObjError::FaceVertexOutOfBounds);
  if (model.max_vt && *model.max_vt >= counts.texcoords / 2)
    return std::unexpected(ObjError::FaceTexCoordOutOfBounds);
  if (model.max_vn && *model.max_vn >= counts.normals / 3) return std::unexpected(ObjError::FaceNormalOutOfBounds);
  // Colors are optional, so this applies only once some color float has been read.
  if (counts.colors > 0 && model.max_v && *model.max_v >= counts.colors / 3)
    return std::unexpected(ObjError::FaceColorOutOfBounds);
  return {};
}

// Reads corners of the form v, v/vt, v//vn or v/vt/vn. False means a malformed corner; a statement
// with no corners returns true and is reported by check_model instead.
bool parse_face(Words& words, PendingModel& model, const Counts& counts) {
  std::uint64_t corners = 0;
  while (auto word = words.next()) {
    std::optional<std::uint64_t> idx[3];
    std::size_t part = 0;
    std::string_view rest = *word;
    for (;;) {
      const std::size_t slash = rest.find('/');
      const std::string_view piece = rest.substr(0, slash);
      // An empty piece leaves its slot unset: "7//3" gives a vertex and a normal but no texture
      // coordinate.
      if (!piece.empty()) {
        if (part > 2) return false;
        std::int64_t x = 0;
        if (!parse_index(piece, x)) return false;
        // Relative indices need the totals as they stand at this line, so they are resolved now
        // and not when the model ends.
        const std::uint64_t sizes[3] = {counts.positions / 3, counts.texcoords / 2, counts.normals / 3};
        idx[part] = resolve(x, sizes[part]);
      }
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
      ++part;
    }
    // A corner such as "/2" has no vertex index and is refused.
    if (!idx[0]) return false;
    model.note(model.max_v, *idx[0]);
    if (idx[1]) model.note(model.max_vt, *idx[1]);
    if (idx[2]) model.note(model.max_vn, *idx[2]);
    ++corners;
  }
  model.has_faces = true;
  switch (corners) {
    case 0: model.invalid_polygon = true; break;
    case 1: model.index_count += 1; break;  // a point
    case 2: model.index_count += 2; break;  // a line
    // A fan over n corners has n - 2 triangles: a quad gives 3 * (4 - 2) = 6 indices, a pentagon
    // 9.
    default: model.index_count += 3 * (corners - 2); break;
  }
  return true;
}

std::string_view trim_unicode(std::string_view text) {
  while (!text.empty() && unicode_space_length(text) != 0) text.remove_prefix(unicode_space_length(text));
  // From the back, a character's first byte has to be found before it can be tested. Continuation
  // bytes have the form 10xxxxxx, so for U+3000 (E3 80 80) the inner loop steps back two bytes to
  // E3.
  while (!text.empty()) {
    std::size_t last = text.size() - 1;
    while (last > 0 && (static_cast<unsigned char>(text[last]) & 0xC0) == 0x80) --last;
    if (unicode_space_length(text.substr(last)) == 0) break;
    text = text.substr(0, last);
  }
  return text;
}

// The statement's argument as the whole rest of the line after the first
// space, trimmed: names may hold spaces.
std::string_view after_first_space(std::string_view line) {
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return {};
  return trim_unicode(line.substr(space + 1));
}

}  // namespace

const char* obj_error_text(ObjError error) {
  switch (error) {
    case ObjError::OpenFileFailed: return "open file failed";
    case ObjError::ReadError: return "read error";
    case ObjError::UnrecognizedCharacter: return "unrecognized character";
    case ObjError::PositionParseError: return "position parse error";
    case ObjError::NormalParseError: return "normal parse error";
    case ObjError::TexcoordParseError: return "texcoord parse error";
    case ObjError::FaceParseError: return "face parse error";
    case ObjError::MaterialParseError: return "material parse error";
    case ObjError::InvalidObjectName: return "invalid object name";
    case ObjError::InvalidPolygon: return "invalid polygon";
    case ObjError::FaceVertexOutOfBounds: return "face vertex index out of bounds";
    case ObjError::FaceTexCoordOutOfBounds: return "face texcoord index out of bounds";
    case ObjError::FaceNormalOutOfBounds: return "face normal index out of bounds";
    case ObjError::FaceColorOutOfBounds: return "face vertex color index out of bounds";
    case ObjError::InvalidLoadOptionConfig: return "mutually exclusive load options";
    case ObjError::GenericFailure: return "generic failure";
  }
  // Reached only by a value that is none of the enumerators, which a cast can produce.
  return "generic failure";
}

// Gives all models or the first error, never a partial list. The stream is read from its current
// position and stays open for the caller to close.
std::expected<std::vector<ObjModelCounts>, ObjError> obj_read_counts(std::FILE* file,
                                                                     const ObjMaterialLoader& load_materials) {
  std::vector<ObjModelCounts> models;
  Counts counts;
  PendingModel pending;
  std::string name = "unnamed";
  std::map<std::string, std::size_t, std::less<>> materials;
  std::optional<std::size_t> material;

  // Resets the pending model but leaves name and material alone, so a model split off by "usemtl"
  // keeps the name of the one before it.
  auto push_model = [&]() -> std::expected<void, ObjError> {
    if (auto ok = check_model(pending, counts); !ok) return ok;
    models.push_back({name, pending.index_count});
    pending = PendingModel{};
    return {};
  };

  char* raw = nullptr;
  std::size_t capacity = 0;
  std::unique_ptr<char, decltype(&std::free)> holder(nullptr, &std::free);
  for (;;) {
    errno = 0;
    const ssize_t got = ::getline(&raw, &capacity, file);
    // getline may have moved the buffer, which makes the old pointer stale. It is let go without
    // being freed and the current one taken over, before any return, so each exit frees the buffer
    // once.
    holder.release();
    holder.reset(raw);
    if (got < 0) {
      // getline gives -1 both at the end of the file and on an error; only ferror tells them
      // apart.
      if (std::ferror(file)) return std::unexpected(ObjError::ReadError);
      break;
    }
    std::string_view line(raw, static_cast<std::size_t>(got));
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!utf8_is_valid(line)) return std::unexpected(ObjError::ReadError);

    Words words(line);
    const auto keyword = words.next();
    // A word like "#note" gets past this test but matches no keyword below, so it is ignored as
    // well.
    if (!keyword || *keyword == "#") continue;
    if (*keyword == "v") {
      if (!parse_floats(words, counts.positions, 3)) return std::unexpected(ObjError::PositionParseError);
      // The result is dropped on purpose: "v 1 2 3" has no color and is still a valid vertex.
      parse_floats(words, counts.colors, 3);
    } else if (*keyword == "vt") {
      if (!parse_floats(words, counts.texcoords, 2)) return std::unexpected(ObjError::TexcoordParseError);
    } else if (*keyword == "vn") {
      if (!parse_floats(words, counts.normals, 3)) return std::unexpected(ObjError::NormalParseError);
    } else if (*keyword == "f" || *keyword == "l") {
      if (!parse_face(words, pending, counts)) return std::unexpected(ObjError::FaceParseError);
    } else if (*keyword == "o" || *keyword == "g") {
      // Without faces so far the statement only renames the pending model, so "o" followed by "g"
      // makes no empty model in between.
      if (pending.has_faces) {
        TRY(push_model());
      }
      // Works because the keyword is a view into this same line, which makes the pointer
      // difference an offset.
      const std::size_t after_keyword = static_cast<std::size_t>(keyword->data() + keyword->size() - line.data());
      name = std::string(trim_unicode(line.substr(after_keyword)));
      if (name.empty()) name = "unnamed";
    } else if (*keyword == "mtllib") {
      const std::string library(after_first_space(line));
      if (auto names = load_materials(library)) {
        const std::size_t offset = materials.size();
        for (std::size_t i = 0; i < names->size(); ++i) materials[(*names)[i]] = offset + i;
      }
    } else if (*keyword == "usemtl") {
      const std::string_view wanted = after_first_space(line);
      if (wanted.empty()) return std::unexpected(ObjError::MaterialParseError);
      // Stays empty for a name no library gave. Going from one unknown material to another
      // therefore does not split the model, but going from a known one to an unknown one does.
      std::optional<std::size_t> next;
      if (auto it = materials.find(wanted); it != materials.end()) next = it->second;
      if (next != material && pending.has_faces) {
        TRY(push_model());
      }
      material = next;
    }
  }
  // The last model is stored even without faces, so an empty file gives one model called "unnamed"
  // with 0 indices.
  TRY(push_model());
  return models;
}

std::expected<std::vector<std::string>, ObjError> obj_load_material_names(const std::filesystem::path& folder,
                                                                          const std::string& name) {
  const std::filesystem::path relative(name);
  // Joining an absolute path to the folder would drop the folder altogether, so such names are
  // refused first.
  if (name.empty() || relative.is_absolute()) return std::unexpected(ObjError::OpenFileFailed);
  // Compares whole path components, so a file name like "a..b" is still allowed.
  for (const auto& part : relative)
    if (part == "..") return std::unexpected(ObjError::OpenFileFailed);
  // Only a regular file in the folder itself: a FIFO would block the reader,
  // a link could lead out of the folder or to a device that never ends.
  auto opened = platform::open_regular_file(folder / relative, platform::LinkPolicy::refuse, kMaxMaterialLibraryBytes);
  if (!opened) return std::unexpected(ObjError::OpenFileFailed);
  // fdopen takes over the descriptor only when it succeeds. It is released from its first owner
  // after the null check, so exactly one of the two closes it.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(::fdopen(opened->get(), "rb"), std::fclose);
  if (!file) return std::unexpected(ObjError::OpenFileFailed);
  (void)opened->release();
  std::vector<std::string> names;
  char* raw = nullptr;
  std::size_t capacity = 0;
  std::unique_ptr<char, decltype(&std::free)> holder(nullptr, &std::free);
  for (;;) {
    const ssize_t got = ::getline(&raw, &capacity, file.get());
    holder.release();
    holder.reset(raw);
    if (got < 0) {
      if (std::ferror(file.get())) return std::unexpected(ObjError::ReadError);
      break;
    }
    std::string_view line(raw, static_cast<std::size_t>(got));
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!utf8_is_valid(line)) return std::unexpected(ObjError::ReadError);
    Words words(line);
    const auto keyword = words.next();
    if (!keyword || *keyword != "newmtl") continue;
    const std::string_view material = after_first_space(line);
    if (material.empty()) return std::unexpected(ObjError::InvalidObjectName);
    // Copies the name, since the view points into the buffer that the next getline reuses.
    names.emplace_back(material);
  }
  return names;
}

}  // namespace novra::assets
