/*
 * Answers sign-in, storage and database-function requests over a loopback HTTP server, out of maps
 * held in memory. The server hands a request to State::answer, which logs it under the state's
 * mutex and calls handle; handle tries the planned faults first, then the two keyless object
 * routes, then checks the key and passes on to the auth, storage or function part. The sessions
 * made by session_json are the ones bearer looks up for the later requests. A Reply comes back as
 * plain data, and answer turns it into bytes on the wire, or into a broken delivery, after the
 * mutex is released. The public methods of FakeCloud take the same mutex, so a test may read or
 * change the state while requests are running.
 */
#include "tests/fake_cloud/fake_cloud.hpp"

#include <chrono>
#include <condition_variable>
#include <random>
#include <set>

#include <fmt/format.h>
#include <openssl/hmac.h>

namespace novra::testing {

using json = nlohmann::json;

namespace {

std::uint64_t now_secs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// Gives two characters per byte, so random_hex(16) is 32 long. The generator is thread_local, so
// callers on different threads share no state and need no lock.
std::string random_hex(std::size_t bytes) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string out;
  for (std::size_t i = 0; i < bytes; ++i) out += fmt::format("{:02x}", static_cast<unsigned>(rng() & 0xFF));
  return out;
}

// The 32 hex digits are cut 8-4-4-4-12. Digit 12 is the first of the third group, where a UUID
// carries its version, hence the fixed 4.
std::string random_uuid() {
  std::string h = random_hex(16);
  h[12] = '4';
  return fmt::format("{}-{}-{}-{}-{}", h.substr(0, 8), h.substr(8, 4), h.substr(12, 4), h.substr(16, 4), h.substr(20));
}

// The result stays text because a code may begin with zeros, which a number would lose.
std::string random_digits(std::size_t n) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += static_cast<char>('0' + rng() % 10);
  return out;
}

// Base64 with the URL alphabet and no "=" padding, as the parts of a JWT need it. Bits gather in
// acc and leave six at a time from the top; older bits shifted out of the 32 do no harm, since the
// mask reads six at most. The byte 0x4D ("M") gives 010011 = 19 = T, then the left-over 01.
std::string base64url(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      out += kAlphabet[(acc >> (bits - 6)) & 63];
      bits -= 6;
    }
  }
  // Two or four bits may be left over; they are filled with zeros on the right to make a last
  // digit. For "M" the left-over 01 becomes 010000 = 16 = Q, so the result is "TQ".
  if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 63];
  return out;
}

// The standard alphabet, read up to the first "=". "TQ==" gives 19 and 16, twelve bits, of which
// the upper eight are 0x4D ("M"); the four that remain are padding and are dropped.
std::optional<std::string> base64_std_decode(std::string_view text) {
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    int v = c >= 'A' && c <= 'Z'   ? c - 'A'
            : c >= 'a' && c <= 'z' ? c - 'a' + 26
            : c >= '0' && c <= '9' ? c - '0' + 52
            : c == '+'             ? 62
            : c == '/'             ? 63
                                   : -1;
    // A character outside the alphabet fails the whole text, blanks and the URL digits "-" and "_"
    // included.
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      out += static_cast<char>((acc >> (bits - 8)) & 0xFF);
      bits -= 8;
    }
  }
  return out;
}

// "key b64,key b64" of the resumable protocol's upload-metadata header.
std::map<std::string, std::string> tus_metadata(std::string_view text) {
  std::map<std::string, std::string> out;
  while (!text.empty()) {
    std::size_t comma = text.find(',');
    std::string_view pair = text.substr(0, comma);
    std::size_t space = pair.find(' ');
    // A pair without a blank, or with a value that does not decode, is left out, so callers see it
    // as a missing key. A repeated key keeps its last value.
    if (space != std::string_view::npos)
      if (auto v = base64_std_decode(pair.substr(space + 1))) out[std::string(pair.substr(0, space))] = *v;
    // The last pair has to leave here: npos + 1 wraps to 0, remove_prefix would then cut nothing
    // and the same pair would be read forever.
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

// Unpadded base32, five bits a digit, the form in which authenticator apps take a secret. 0x4D
// gives 01001 = 9 = J, and the left-over 101 is filled up to 10100 = 20 = U, so "JU".
std::string base32(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 5) {
      out += kAlphabet[(acc >> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  if (bits > 0) out += kAlphabet[(acc << (5 - bits)) & 31];
  return out;
}

std::string base32_decode(std::string_view text) {
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = c >= 'A' && c <= 'Z' ? c - 'A' : c >= '2' && c <= '7' ? c - '2' + 26 : -1;
    // Unlike base64_std_decode this skips what it does not know, lower-case letters, blanks and
    // "=" among them, and goes on with the next character.
    if (v < 0) continue;
    acc = (acc << 5) | static_cast<std::uint32_t>(v);
    bits += 5;
    if (bits >= 8) {
      out += static_cast<char>((acc >> (bits - 8)) & 0xFF);
      bits -= 8;
    }
  }
  return out;
}

// UTC with a constant fraction of a second, so that clients meet a time with microseconds although
// secs holds whole seconds.
std::string rfc3339(std::uint64_t secs) {
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.123456Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// What the state remembers of a token. A session starts at aal1 and moves to aal2 when a TOTP code
// is verified; amr lists the methods used, each with its time.
struct Claims {
  std::string user_id;
  std::string aal = "aal1";
  json amr = json::array();
};

struct User {
  std::string id;
  std::string email;
  std::vector<FakeFactor> factors;
};

// The outcome of a request before delivery. With kind left at status it is sent as it stands;
// another kind tells answer how to spoil the delivery, and keep_bytes how much of the body a
// stalled answer still sends.
struct Reply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  FaultKind kind = FaultKind::status;
  std::size_t keep_bytes = 0;
};

Reply json_reply(int status, const json& body) { return Reply{status, body.dump(), {{"content-type", "application/json"}}}; }
Reply auth_error(int status, std::string_view code, std::string_view msg) {
  return json_reply(status, {{"code", status}, {"error_code", code}, {"msg", msg}});
}
// The HTTP status and the "statusCode" in the body are given apart because they can differ: a
// missing object is answered 400 with "404" inside.
Reply storage_error(int status, std::string_view inner, std::string_view error, std::string_view message) {
  return json_reply(status, {{"statusCode", inner}, {"error", error}, {"message", message}});
}

}  // namespace

// The time-based one-time password with HMAC-SHA1, 30-second steps and six digits. handle_auth
// uses it to check a code, and a test can use it to produce one from the enrolled secret.
std::string fake_totp_code(std::string_view base32_secret, std::uint64_t unix_time) {
  std::string key = base32_decode(base32_secret);
  // Times within the same 30 seconds share a counter: 30 to 59 give 1, and 60 gives 2.
  std::uint64_t counter = unix_time / 30;
  unsigned char msg[8];
  // The counter is hashed as eight bytes with the highest first, so the loop fills the array from
  // its end.
  for (int i = 7; i >= 0; --i) {
    msg[i] = static_cast<unsigned char>(counter & 0xFF);
    counter >>= 8;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), msg, sizeof msg, digest, &len);
  // The low half of the last byte picks where to read four bytes. It is at most 15, so the last
  // one read is byte 18 of the 20 that SHA-1 gives.
  int offset = digest[len - 1] & 0x0F;
  // Clearing the top bit leaves a 31-bit number, which also keeps the shift by 24 within a signed
  // int.
  std::uint32_t code = ((digest[offset] & 0x7F) << 24) | (digest[offset + 1] << 16) | (digest[offset + 2] << 8) |
                       digest[offset + 3];
  // The zeros in front belong to the code: a remainder of 42 is "000042".
  return fmt::format("{:06}", code % 1000000);
}

struct FakeCloud::State {
  mutable std::mutex mutex;  // guards everything below up to the server part
  std::map<std::string, User, std::less<>> users;  // by e-mail
  std::map<std::string, std::string, std::less<>> codes;  // e-mail -> code
  std::map<std::string, Claims, std::less<>> access;     // live access tokens
  // Entries stay here after a logout or expire_access_tokens, so claims_of can still tell what an
  // old token carried.
  std::map<std::string, Claims, std::less<>> issued;     // every access token issued
  std::map<std::string, Claims, std::less<>> refresh;    // live refresh tokens
  std::map<std::string, std::string, std::less<>> challenges;  // challenge id -> factor id
  std::map<std::string, std::string, std::less<>> objects;     // "bucket/path" -> bytes
  // Has the same keys as objects but not the same lifetime: an entry is made when a resumable
  // upload is created, before its object exists, and it stays when the object is deleted.
  std::map<std::string, std::string, std::less<>> content_types;
  std::set<std::string, std::less<>> public_buckets;
  // An upload in progress. The size of bytes is the offset the client has to continue from, and
  // length is the total it announced at creation.
  struct Resumable {
    std::string key;  // "bucket/path"
    std::uint64_t length = 0;
    std::string bytes;
  };
  // A finished upload stays listed, so a HEAD sent after the last chunk still gets the full
  // offset.
  std::map<std::string, Resumable, std::less<>> resumables;  // by upload id
  std::map<std::string, RpcHandler, std::less<>> rpc;
  // Version v lies at versions[v - 1]. Versions are appended and not removed, which is what keeps
  // the numbers and the positions in step.
  struct PluginFile {
    std::vector<json> versions;
    std::optional<json> acl;
  };
  std::map<std::string, PluginFile, std::less<>> plugin_files;  // "<org>/<chip>/<collection>/<file>"
  std::map<std::string, json, std::less<>> plugin_file_config;   // "<org>/<chip>"
  // Tried in the order they were added; the first that fits a request is used.
  std::vector<Fault> faults;
  std::condition_variable held_wake;  // a release or the stop
  // Counts the calls of release_held. A waiting request compares it with the value it saw before,
  // so a wake-up without a release does not let it go.
  std::uint64_t releases = 0;
  bool stopping = false;
  // Unset means nothing is to be collected, which differs from a list that was set but is empty.
  // garbage_announced below says whether a pf_register has told the client about it.
  std::optional<std::vector<std::string>> garbage;  // for the next pf_register / pf_gc
  bool garbage_announced = false;
  std::vector<FakeRequest> log;
  // Seconds, written into new sessions as their expiry. bearer does not look at it: a token stops
  // working when it leaves the access map.
  std::uint64_t lifetime = 3600;

  // Last, so that it stops before the state it answers from goes.
  std::unique_ptr<LoopbackHttpServer> server;

  // Users are keyed by e-mail, so this is a scan. The pointer stays good while other users are
  // added, as map nodes do not move, and no code here removes a user.
  User* user_by_id(std::string_view id) {
    for (auto& [email, u] : users)
      if (u.id == id) return &u;
    return nullptr;
  }

  // Opens a session: makes both tokens and files them. The claims come by value because the user
  // id is filled in here, so a first sign-in can pass it blank and a refresh can pass on what the
  // old token had.
  json session_json(const User& u, Claims claims) {
    json header = {{"alg", "HS256"}, {"typ", "JWT"}};
    std::uint64_t now = now_secs();
    json body = {{"sub", u.id},   {"email", u.email},       {"aal", claims.aal},
                 {"amr", claims.amr}, {"exp", now + lifetime}, {"session_id", random_uuid()}};
    // Shaped like a JWT so that a client can read the claims in the middle part. The third part is
    // random text rather than a signature, as tokens are recognised by looking them up whole.
    std::string token = base64url(header.dump()) + "." + base64url(body.dump()) + "." + base64url(random_hex(16));
    std::string refresh_token = random_hex(12);
    claims.user_id = u.id;
    access[token] = claims;
    issued[token] = claims;
    refresh[refresh_token] = claims;
    return {{"access_token", token},
            {"token_type", "bearer"},
            {"expires_in", lifetime},
            {"expires_at", now + lifetime},
            {"refresh_token", refresh_token},
            {"user", {{"id", u.id}, {"email", u.email}, {"aud", "authenticated"}}}};
  }

  // Gives the claims of a live access token, or nothing if the header is absent, has another
  // scheme, or names a token that logout or expire_access_tokens has removed. The header is looked
  // up by its lower-case name.
  std::optional<Claims> bearer(const FakeRequest& r) {
    auto it = r.headers.find("authorization");
    if (it == r.headers.end() || !it->second.starts_with("Bearer ")) return std::nullopt;
    auto t = access.find(it->second.substr(7));
    if (t == access.end()) return std::nullopt;
    return t->second;
  }

  std::optional<Reply> plugin_file_rpc(std::string_view name, const json& args, const std::string& user);
  Reply handle(const FakeRequest& r);
  Reply handle_auth(const FakeRequest& r, std::string_view path, std::string_view query, const json& body);
  Reply handle_storage(const FakeRequest& r, std::string_view path, std::string_view query, const json& body);

  HttpReply answer(const FakeRequest& r);
  // What a resumable upload stores of a PATCH whose connection broke.
  void keep_cut_upload(const FakeRequest& r, std::string_view path, std::size_t keep);
};

// Adds the first keep bytes of the chunk to the upload, so the next HEAD shows a part of it as
// arrived. With 100 bytes stored, a PATCH of 50 cut at 20 leaves the offset at 120.
void FakeCloud::State::keep_cut_upload(const FakeRequest& r, std::string_view path, std::size_t keep) {
  constexpr std::string_view kPrefix = "/storage/v1/upload/resumable/";
  if (r.method != "PATCH" || !path.starts_with(kPrefix)) return;
  auto it = resumables.find(path.substr(kPrefix.size()));
  if (it == resumables.end()) return;
  auto offset = r.headers.find("upload-offset");
  // A chunk sent for another offset adds nothing, the same condition under which handle_storage
  // refuses a PATCH.
  if (offset == r.headers.end() || offset->second != std::to_string(it->second.bytes.size())) return;
  it->second.bytes += r.body.substr(0, std::min(keep, r.body.size()));
}

// The caller must hold the mutex, since the routes below read and change the maps without locking.
// answer calls it again for a held request, so a second call meets the state of that moment.
Reply FakeCloud::State::handle(const FakeRequest& r) {
  std::string_view target = r.target;
  std::string_view path = target.substr(0, target.find('?'));
  std::string_view query = target.find('?') == std::string_view::npos ? "" : target.substr(target.find('?') + 1);

  // Faults come before the key and session checks, so they also strike requests that would have
  // been refused. A fault with an empty method fits any method; the path is compared without its
  // query.
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    if ((!it->method.empty() && it->method != r.method) || !path.starts_with(it->path_prefix)) continue;
    // Copied out first, because the erase below would leave the iterator pointing at nothing.
    Reply reply{it->status, it->body, it->headers, it->kind, it->keep_bytes};
    if (it->kind == FaultKind::cut_upload) keep_cut_upload(r, path, it->keep_bytes);
    // A fault with times 2 survives its first use at 1 and goes at its second. Counting down
    // before the recursive call below is what lets that recursion end.
    if (--it->times <= 0) faults.erase(it);
    if (reply.kind == FaultKind::stall_body) {
      // The usual answer, of which only the start goes out.
      Reply usual = handle(r);
      usual.kind = FaultKind::stall_body;
      usual.keep_bytes = reply.keep_bytes;
      return usual;
    }
    return reply;
  }

  // A signed address is fetched as it is, by a browser too: no key, any origin.
  if (constexpr std::string_view kSigned = "/storage/v1/object/sign/"; path.starts_with(kSigned) && r.method == "GET") {
    // The key is "bucket/path", just as objects holds it. The token's presence is what counts
    // here; its value and the expiry in the address are not compared with anything.
    auto it = objects.find(std::string(path.substr(kSigned.size())));
    if (it == objects.end() || query.find("token=") == std::string_view::npos)
      return storage_error(400, "404", "not_found", "Object not found");
    return Reply{200, it->second, {{"content-type", content_types[it->first]}, {"access-control-allow-origin", "*"}}};
  }

  // A public bucket's objects are read by anyone, without a key: the update
  // feed and its packages.
  if (constexpr std::string_view kPublic = "/storage/v1/object/public/"; path.starts_with(kPublic) && r.method == "GET") {
    const std::string_view object = path.substr(kPublic.size());
    auto it = objects.find(object);
    // The bucket is the part before the first slash. An object in a bucket that is not public gets
    // the same answer as one that does not exist.
    if (it == objects.end() || !public_buckets.contains(object.substr(0, object.find('/'))))
      return storage_error(400, "404", "not_found", "Object not found");
    std::string type = content_types[it->first];
    return Reply{200, it->second, {{"content-type", type.empty() ? "application/octet-stream" : type}}};
  }

  auto key = r.headers.find("apikey");
  if (key == r.headers.end() || key->second != kPublishableKey)
    return json_reply(401, {{"message", "Invalid API key"}, {"hint", "Double check your API key."}});

  // Parsing without exceptions: an upload's raw bytes or an empty body give a discarded value
  // instead of a throw. The routes that need JSON therefore test is_object or is_discarded before
  // they read a field.
  json body = json::parse(r.body, nullptr, false);
  if (path.starts_with("/auth/v1/")) return handle_auth(r, path.substr(9), query, body);
  if (path.starts_with("/storage/v1/")) return handle_storage(r, path.substr(12), query, body);
  if (path.starts_with("/rest/v1/rpc/") && r.method == "POST") {
    std::string name(path.substr(13));
    auto claims = bearer(r);
    if (!claims) return json_reply(401, {{"code", "PGRST301"}, {"message", "JWT expired"}});
    if (body.is_discarded()) return json_reply(400, {{"code", "PGRST102"}, {"message", "Empty or invalid json"}});
    // A handler set with set_rpc goes before the built-in plugin file functions, so a test can
    // replace one of those by its name. A name that neither knows is answered 200 with the call
    // echoed back.
    auto h = rpc.find(name);
    if (h == rpc.end()) {
      if (auto reply = plugin_file_rpc(name, body, claims->user_id)) return *reply;
      return json_reply(200, {{"fn", name}, {"args", body}, {"user", claims->user_id}});
    }
    // The handler runs with the state's mutex held. It must not call FakeCloud methods that lock,
    // such as object or add_fault, since the mutex is not recursive and the thread would wait for
    // itself.
    auto [status, text, headers] = h->second(body, claims->user_id);
    Reply reply{status, text, headers};
    reply.headers.emplace_back("content-type", "application/json");
    return reply;
  }
  return json_reply(404, {{"message", "no route"}});
}

// The built-in functions for versioned plugin files. It returns nothing for a name it does not
// serve, which handle takes as the sign to echo the call; a served name gets a reply even when its
// arguments are wrong.
std::optional<Reply> FakeCloud::State::plugin_file_rpc(std::string_view name, const json& args,
                                                       const std::string& user) {
  // The paths are handed out once, and only after a pf_register announced them. A call before that
  // gets an empty list and leaves the garbage waiting for its announcement.
  if (name == "pf_gc") {
    json paths = json::array();
    if (garbage_announced && garbage)
      for (const std::string& p : *garbage) paths.push_back(p);
    if (garbage_announced) garbage.reset();
    garbage_announced = false;
    return json_reply(200, {{"paths", paths}});
  }
  if (name != "pf_upload_check" && name != "pf_register" && name != "pf_set_acl" && name != "pf_download" &&
      name != "pf_versions" && name != "pf_restore" && name != "pf_get_config" && name != "pf_set_config")
    return std::nullopt;
  // Errors in the shape the REST layer over the database gives them, with a SQLSTATE as the code
  // and details and hint present but null.
  auto pg = [](int status, std::string_view code, std::string_view message) {
    return json_reply(status, {{"code", code}, {"message", message}, {"details", nullptr}, {"hint", nullptr}});
  };
  // A missing argument and one of another type both count as absent. An empty string does pass.
  auto text = [&](const char* k) -> std::optional<std::string> {
    if (!args.is_object() || !args.contains(k) || !args[k].is_string()) return std::nullopt;
    return args[k].get<std::string>();
  };
  if (name == "pf_get_config" || name == "pf_set_config") {
    auto org = text("p_org"), plugin = text("p_plugin");
    if (!org || !plugin) return pg(400, "22023", "p_org and p_plugin required");
    // Indexing creates the entry as null on first use, and the next line turns that into the
    // default, so reading the settings and changing them start from the same values.
    json& config = plugin_file_config[*org + "/" + *plugin];
    if (!config.is_object()) config = {{"keepVersions", 10}};
    if (name == "pf_get_config") return json_reply(200, config);
    // value returns a copy, which the const reference keeps alive. args is known to be an object
    // here, since text found p_org in it; on anything else value would throw.
    const json& keep = args.value("p_keep_versions", json(nullptr));
    if (!keep.is_number_integer() || keep.get<std::int64_t>() < 1 || keep.get<std::int64_t>() > 50)
      return pg(400, "22023", "p_keep_versions must be a whole number from 1 to 50");
    config["keepVersions"] = keep;
    return json_reply(200, config);
  }
  auto org = text("p_org"), plugin = text("p_plugin"), collection = text("p_collection"), file = text("p_file_id");
  if (!org || !plugin || !collection || !file) return pg(400, "22023", "chip file key missing");
  std::string key = *org + "/" + *plugin + "/" + *collection + "/" + *file;
  // May be the end iterator. pf_upload_check and pf_register accept that, as a file may be new;
  // the functions after them rely on the not-found answer that follows pf_register.
  auto found = plugin_files.find(key);
  if (name == "pf_upload_check") {
    auto sha = text("p_sha256");
    if (!sha || !args.contains("p_size") || !args["p_size"].is_number_unsigned()) return pg(400, "22023", "p_size and p_sha256 required");
    // Only the newest version is compared. If version 1 held these bytes and version 2 holds
    // others, the answer is "unchanged": false and the client has to register again.
    bool same = found != plugin_files.end() && !found->second.versions.empty() &&
                found->second.versions.back()["sha256"] == *sha && found->second.versions.back()["size"] == args["p_size"];
    json answer = {{"unchanged", same}};
    // An unchanged file is answered with its whole newest record, so the client learns the version
    // and path without another call.
    if (same) answer = found->second.versions.back();
    if (same) answer["unchanged"] = true;
    return json_reply(200, answer);
  }
  if (name == "pf_register") {
    auto sha = text("p_sha256");
    if (!sha || !args.contains("p_size") || !args["p_size"].is_number_unsigned()) return pg(400, "22023", "p_size and p_sha256 required");
    // The upload is expected under the caller's own user id and named by its hash, so bytes
    // uploaded by another user are not found here.
    std::string path = *org + "/" + *plugin + "/" + user + "/" + *sha;
    auto object = objects.find("plugin-files/" + path);
    if (object == objects.end()) return pg(400, "P0001", "the file was not uploaded");
    if (object->second.size() != args["p_size"].get<std::uint64_t>()) return pg(400, "P0001", "size does not match the upload");
    // The entry is created after the checks have passed, so a refused registration leaves no empty
    // file behind.
    PluginFile& f = plugin_files[key];
    // The number is taken before the push: with two versions stored, the new record gets v 3 and
    // lands at index 2.
    json record = {{"v", f.versions.size() + 1}, {"sha256", *sha}, {"size", args["p_size"]}, {"path", path},
                   {"name", args.value("p_name", json(nullptr))}, {"note", args.value("p_note", json(nullptr))}};
    f.versions.push_back(record);
    json answer = record;
    // Announces the garbage on one registration for each set_plugin_file_garbage; later ones stay
    // silent until pf_gc has collected it and a new list is set.
    if (garbage && !garbage_announced) {
      garbage_announced = true;
      answer["gcPending"] = true;
    }
    return json_reply(200, answer);
  }
  if (found == plugin_files.end() || found->second.versions.empty()) return pg(404, "P0002", "no such chip file");
  if (name == "pf_set_acl") {
    if (!args.contains("p_acl") || !args["p_acl"].is_object()) return pg(400, "22023", "p_acl must be an object");
    found->second.acl = args["p_acl"];
    return json_reply(200, {{"ok", true}});
  }
  if (name == "pf_versions") return json_reply(200, found->second.versions);
  if (name == "pf_restore") {
    // A restore registers the old bytes again as the newest version.
    auto& versions = found->second.versions;
    const json& v = args.value("p_v", json(nullptr));
    if (!v.is_number_integer()) return pg(400, "22023", "p_v must be a number");
    if (v.get<std::int64_t>() < 1 || static_cast<std::size_t>(v.get<std::int64_t>()) > versions.size())
      return pg(404, "P0002", "no such version");
    // A copy, not a reference, because the push_back below may move the vector's elements.
    // Restoring version 1 of three appends a record with v 4 and restoredFrom 1, and the older
    // ones stay as they were.
    json record = versions[v.get<std::size_t>() - 1];
    record["v"] = versions.size() + 1;
    record["restoredFrom"] = v;
    versions.push_back(record);
    return json_reply(200, record);
  }
  // pf_download
  const auto& versions = found->second.versions;
  // Counted from 1 like the version numbers, so the size of the list stands for the newest. A p_v
  // that is absent or null leaves it there.
  std::size_t index = versions.size();
  if (args.contains("p_v") && !args["p_v"].is_null()) {
    if (!args["p_v"].is_number_integer()) return pg(400, "22023", "p_v must be a number");
    std::int64_t v = args["p_v"].get<std::int64_t>();
    if (v < 1 || static_cast<std::size_t>(v) > versions.size()) return pg(404, "P0002", "no such version");
    index = static_cast<std::size_t>(v);
  }
  const json& record = versions[index - 1];
  return json_reply(200, {{"v", record["v"]},
                          {"storage", {{"path", record["path"]}, {"sha256", record["sha256"]}, {"size", record["size"]},
                                       {"name", record["name"]}}}});
}

// Asking for a code, verifying it and refreshing work without a session; the routes after them
// need a live access token. Each way to sign in ends in session_json.
Reply FakeCloud::State::handle_auth(const FakeRequest& r, std::string_view path, std::string_view query,
                                    const json& body) {
  std::uint64_t now = now_secs();
  if (path == "otp" && r.method == "POST") {
    if (!body.is_object() || !body.contains("email") || !body["email"].is_string())
      return auth_error(400, "validation_failed", "missing email");
    std::string email = body["email"];
    if (!users.contains(email)) {
      // An unknown address is refused unless the client asks for the user to be created; no code
      // is stored in that case.
      if (!body.value("create_user", false)) return auth_error(422, "otp_disabled", "Signups not allowed for otp");
      users[email] = User{random_uuid(), email, {}};
    }
    // A new request replaces the earlier code, so the last one is valid. Nothing is mailed: a test
    // reads it with code_for.
    codes[email] = random_digits(6);
    return json_reply(200, json::object());
  }
  if (path == "verify" && r.method == "POST") {
    if (!body.is_object() || body.value("type", "") != "email")
      return auth_error(400, "validation_failed", "bad verify request");
    std::string email = body.value("email", "");
    auto code = codes.find(email);
    // An unknown address and a wrong code get the same answer. A wrong code leaves the stored one
    // in place, so the client can try again.
    if (code == codes.end() || body.value("token", "") != code->second)
      return auth_error(403, "otp_expired", "Token has expired or is invalid");
    // A code works once; a second verify with it is told that it has expired.
    codes.erase(code);
    return json_reply(200, session_json(users[email], Claims{"", "aal1", json::array({{{"method", "otp"}, {"timestamp", now}}})}));
  }
  if (path == "token" && r.method == "POST" && query == "grant_type=refresh_token") {
    std::string token = body.is_object() ? body.value("refresh_token", "") : "";
    auto it = refresh.find(token);
    if (it == refresh.end())
      return auth_error(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
    // Copied before the erase that makes the refresh token single-use. The claims go into the new
    // session, so one that had reached aal2 stays there after a refresh.
    Claims claims = it->second;
    refresh.erase(it);
    User* u = user_by_id(claims.user_id);
    return json_reply(200, session_json(*u, claims));
  }

  auto claims = bearer(r);
  if (!claims) return auth_error(401, "bad_jwt", "invalid JWT: unable to parse or verify signature");
  User* user = user_by_id(claims->user_id);
  if (path == "logout" && r.method == "POST") {
    // Logging out drops the user's refresh tokens from every session but just the access token of
    // this request. Access tokens of the user's other sessions go on working until they are
    // expired.
    for (auto it = refresh.begin(); it != refresh.end();)
      it = it->second.user_id == user->id ? refresh.erase(it) : std::next(it);
    access.erase(r.headers.at("authorization").substr(7));
    return Reply{204, "", {}};
  }
  if (path == "user" && r.method == "GET") {
    json u = {{"id", user->id}, {"email", user->email}, {"aud", "authenticated"}};
    // The factors field is left out, not sent as an empty list, when the user has none.
    if (!user->factors.empty()) {
      u["factors"] = json::array();
      for (const auto& f : user->factors)
        u["factors"].push_back({{"id", f.id},
                                {"factor_type", "totp"},
                                {"status", f.status},
                                {"created_at", f.created_at},
                                {"friendly_name", f.friendly_name}});
    }
    return json_reply(200, u);
  }
  if (path == "factors" && r.method == "POST") {
    if (!body.is_object() || body.value("factor_type", "") != "totp")
      return auth_error(422, "mfa_factor_type_unsupported", "only totp factors");
    std::string issuer = body.value("issuer", "");
    // random_hex(10) gives 20 characters, and these 20 bytes make a base32 secret of 32
    // characters. The factor counts as unverified until a code made from that secret has been
    // accepted.
    FakeFactor f{random_uuid(), base32(random_hex(10)), "unverified", rfc3339(now), body.value("friendly_name", "")};
    user->factors.push_back(f);
    std::string uri = fmt::format("otpauth://totp/{}:{}?secret={}&issuer={}", issuer, user->email, f.secret, issuer);
    return json_reply(200, {{"id", f.id},
                            {"type", "totp"},
                            {"friendly_name", f.friendly_name},
                            {"totp", {{"qr_code", "data:image/svg+xml;utf-8,<svg/>"}, {"secret", f.secret}, {"uri", uri}}}});
  }
  if (path.starts_with("factors/")) {
    // The rest is "<id>" or "<id>/<action>"; without a second slash the action is empty, which
    // DELETE asks for.
    std::string_view rest = path.substr(8);
    std::string id(rest.substr(0, rest.find('/')));
    std::string_view action = rest.find('/') == std::string_view::npos ? "" : rest.substr(rest.find('/') + 1);
    auto f = std::find_if(user->factors.begin(), user->factors.end(), [&](const auto& x) { return x.id == id; });
    if (f == user->factors.end()) return auth_error(404, "mfa_factor_not_found", "Factor not found");
    if (action.empty() && r.method == "DELETE") {
      // Removing a verified factor takes a session that has itself passed the second step. One
      // that was never confirmed can be removed at aal1.
      if (f->status == "verified" && claims->aal != "aal2")
        return auth_error(403, "insufficient_aal", "AAL2 required to delete verified factor");
      user->factors.erase(f);
      return json_reply(200, {{"id", id}});
    }
    if (action == "challenge" && r.method == "POST") {
      std::string challenge = random_uuid();
      // Ties the challenge to its factor, so that it cannot be answered through another one. The
      // 300 seconds are told to the client but not enforced; the entry lasts until a verify
      // succeeds.
      challenges[challenge] = id;
      return json_reply(200, {{"id", challenge}, {"type", "totp"}, {"expires_at", now + 300}});
    }
    if (action == "verify" && r.method == "POST") {
      std::string challenge = body.is_object() ? body.value("challenge_id", "") : "";
      auto c = challenges.find(challenge);
      if (c == challenges.end() || c->second != id)
        return auth_error(422, "mfa_challenge_expired", "Challenge not found");
      std::string code = body.value("code", "");
      bool ok = false;
      // Accepts the step before and the step after as well, which allows for clocks that differ
      // and for a code typed late. At now = 100 the counters tried are 2, 3 and 4.
      for (std::int64_t step : {-30, 0, 30})
        ok = ok || fake_totp_code(f->secret, static_cast<std::uint64_t>(static_cast<std::int64_t>(now) + step)) == code;
      if (!ok) return auth_error(422, "mfa_verification_failed", "Invalid TOTP code entered");
      // Used up by a right code only; after a wrong one the same challenge can be answered again.
      challenges.erase(c);
      f->status = "verified";
      // The raised level goes into a new session. The token that made this request keeps its old
      // claims and stays live.
      Claims next = *claims;
      next.aal = "aal2";
      next.amr.push_back({{"method", "totp"}, {"timestamp", now}});
      return json_reply(200, session_json(*user, next));
    }
  }
  return auth_error(404, "not_found", "no such auth route");
}

// Each route here needs a live access token; the signed and public reads were answered by handle
// before. The order of the routes matters, because some prefixes are the beginning of others.
Reply FakeCloud::State::handle_storage(const FakeRequest& r, std::string_view path, std::string_view query,
                                       const json& body) {
  auto claims = bearer(r);
  if (!claims) return storage_error(401, "401", "Unauthorized", "invalid signature");
  auto strip = [&](std::string_view prefix) -> std::optional<std::string> {
    if (!path.starts_with(prefix)) return std::nullopt;
    return std::string(path.substr(prefix.size()));
  };
  // Names are given in lower case. A missing header reads as empty, so it fails the comparisons
  // below in the same way as a wrong one.
  auto header = [&](std::string_view name) {
    auto it = r.headers.find(std::string(name));
    return it == r.headers.end() ? std::string() : it->second;
  };
  if (path == "upload/resumable" && r.method == "POST") {
    if (header("tus-resumable") != "1.0.0") return storage_error(412, "412", "precondition", "tus-resumable required");
    auto meta = tus_metadata(header("upload-metadata"));
    if (!meta.contains("bucketName") || !meta.contains("objectName"))
      return storage_error(400, "400", "invalid_request", "upload-metadata needs bucketName and objectName");
    std::string key = meta["bucketName"] + "/" + meta["objectName"];
    if (objects.contains(key) && header("x-upsert") != "true")
      return storage_error(409, "409", "Duplicate", "The resource already exists");
    std::uint64_t length = 0;
    // stoull throws for a missing header, for text that is no number and for one out of range;
    // each ends as the same 400.
    try {
      length = std::stoull(header("upload-length"));
    } catch (...) {
      return storage_error(400, "400", "invalid_request", "upload-length required");
    }
    std::string id = random_hex(16);
    resumables[id] = Resumable{key, length, {}};
    // Kept from the creation request, because the later chunks all carry the protocol's own
    // content type instead of the file's.
    content_types[key] = meta["contentType"];
    return Reply{201, "", {{"Location", "/storage/v1/upload/resumable/" + id}, {"Tus-Resumable", "1.0.0"}}};
  }
  if (auto id = strip("upload/resumable/"); id && (r.method == "HEAD" || r.method == "PATCH")) {
    auto it = resumables.find(*id);
    if (it == resumables.end()) return Reply{404, "", {}};
    Resumable& up = it->second;
    // A client that lost its connection asks here how far the upload came, then sends the rest
    // from that offset.
    if (r.method == "HEAD")
      return Reply{200, "", {{"Upload-Offset", std::to_string(up.bytes.size())},
                             {"Upload-Length", std::to_string(up.length)},
                             {"Tus-Resumable", "1.0.0"}}};
    if (header("content-type") != "application/offset+octet-stream")
      return storage_error(415, "415", "unsupported", "content-type must be application/offset+octet-stream");
    // A chunk must start where the stored bytes end. With 120 stored, a PATCH for offset 100 is
    // refused and changes nothing, so no byte is added twice.
    if (header("upload-offset") != std::to_string(up.bytes.size()))
      return storage_error(409, "409", "conflict", "upload-offset does not match the stored offset");
    if (up.bytes.size() + r.body.size() > up.length)
      return storage_error(413, "413", "too_large", "chunk runs past upload-length");
    up.bytes += r.body;
    std::string offset = std::to_string(up.bytes.size());
    // The object appears once the last byte is in; until then readers get not found, or the old
    // object when it is being replaced.
    if (up.bytes.size() == up.length) objects[up.key] = up.bytes;
    return Reply{204, "", {{"Upload-Offset", offset}, {"Tus-Resumable", "1.0.0"}}};
  }
  if (auto key = strip("object/sign/"); key && r.method == "POST") {
    if (!objects.contains(*key)) return storage_error(400, "404", "not_found", "Object not found");
    std::uint64_t expires = body.is_object() ? body.value("expiresIn", 0) : 0;
    // The address begins after "/storage/v1", which the client has to put in front for the signed
    // route in handle to recognise it.
    return json_reply(200, {{"signedURL", fmt::format("/object/sign/{}?token={}&exp={}", *key, random_hex(8), expires)}});
  }
  if (auto key = strip("object/authenticated/"); key && r.method == "GET") {
    auto it = objects.find(*key);
    if (it == objects.end()) return storage_error(400, "404", "not_found", "Object not found");
    // "bytes=<first>-<last>" answered 206 with the slice, as the backend does.
    if (std::string range = header("range"); range.starts_with("bytes=")) {
      // Without a dash, dash + 1 wraps to 0, the whole header goes to stoull, and its throw gives
      // the 416. "bytes=-5" ends there too, as its first number is empty.
      std::size_t dash = range.find('-');
      std::uint64_t first = 0, last = 0;
      try {
        first = std::stoull(range.substr(6, dash - 6));
        // "bytes=10-" is open at its end and runs to the last byte.
        last = dash + 1 < range.size() ? std::stoull(range.substr(dash + 1)) : it->second.size() - 1;
      } catch (...) {
        return storage_error(416, "416", "invalid_range", "bad range");
      }
      // Also refuses a range on an empty object, whose size - 1 has wrapped to a huge number,
      // before that number is used.
      if (first > last || first >= it->second.size()) return storage_error(416, "416", "invalid_range", "bad range");
      // An end past the object is cut back: "bytes=90-200" of 100 bytes gives 90 to 99, ten bytes,
      // labelled "bytes 90-99/100".
      last = std::min<std::uint64_t>(last, it->second.size() - 1);
      return Reply{206,
                   it->second.substr(first, last - first + 1),
                   {{"content-type", content_types[*key]},
                    {"content-range", fmt::format("bytes {}-{}/{}", first, last, it->second.size())}}};
    }
    return Reply{200, it->second, {{"content-type", content_types[*key]}}};
  }
  if (auto key = strip("render/image/authenticated/"); key && r.method == "GET") {
    if (!objects.contains(*key)) return storage_error(400, "404", "not_found", "Object not found");
    // No image is made; the body spells out the object and the query, which shows what size or
    // format was asked for.
    return Reply{200, fmt::format("rendered:{}:{}", *key, query), {{"content-type", "image/webp"}}};
  }
  // Has to come after the signing route, since "object/" would also match "object/sign/..." and
  // store the request as a file.
  if (auto key = strip("object/"); key && r.method == "POST") {
    if (objects.contains(*key) && header("x-upsert") != "true")
      return storage_error(400, "409", "Duplicate", "The resource already exists");
    objects[*key] = r.body;
    content_types[*key] = header("content-type");
    return json_reply(200, {{"Key", *key}, {"Id", random_uuid()}});
  }
  if (auto bucket = strip("object/"); bucket && r.method == "DELETE") {
    if (!body.is_object() || !body.contains("prefixes") || !body["prefixes"].is_array())
      return storage_error(400, "400", "invalid_request", "prefixes required");
    json deleted = json::array();
    // Despite the field's name each entry is a full path in the bucket, not the start of one.
    // Entries that are not text or name no object are passed over and missing from the answer.
    for (const auto& p : body["prefixes"]) {
      if (!p.is_string()) continue;
      std::string key = *bucket + "/" + p.get<std::string>();
      if (objects.erase(key)) deleted.push_back({{"name", p}, {"bucket_id", *bucket}});
    }
    return json_reply(200, deleted);
  }
  return storage_error(400, "404", "not_found", "no such storage route");
}

// Runs for each request the server receives. The request is logged before anything is decided, so
// refused and faulted ones are counted too, and a held one is logged once however often it is
// handled again.
HttpReply FakeCloud::State::answer(const FakeRequest& r) {
  Reply reply;
  {
    std::unique_lock lock(mutex);
    log.push_back(r);
    reply = handle(r);
    // The fault is spent: once let go the request meets the cloud as it is
    // then, which may hold it again.
    while (reply.kind == FaultKind::held) {
      // Read under the lock that has been held since handle ran, so a release cannot slip in
      // between and be missed.
      const auto seen = releases;
      held_wake.wait(lock, [&] { return releases != seen || stopping; });
      // Without this way out a held request would wait on after stop, with nobody left to release
      // it.
      if (stopping) return HttpReply{.status = 503, .body = R"({"message":"stopping"})"};
      reply = handle(r);
    }
  }
  switch (reply.kind) {
    case FaultKind::never_answer:
      return HttpReply{.delivery = HttpReply::Delivery::hold_until_stop};
    case FaultKind::cut_upload:
      // With an empty body, nothing is written before the connection closes. The bytes that did
      // arrive were already added by keep_cut_upload.
      return HttpReply{.delivery = HttpReply::Delivery::raw_then_close};
    case FaultKind::cut_body:
      // Raw delivery brings its own status line and headers. It promises 4096 bytes and closes
      // after a few, in the middle of a JSON object, so the client sees a body cut short.
      return HttpReply{.body = fmt::format("HTTP/1.1 {} Cut\r\nContent-Type: application/json\r\nContent-Length: 4096\r\n\r\n{{\"partial\":",
                                           reply.status ? reply.status : 200),
                       .delivery = HttpReply::Delivery::raw_then_close};
    case FaultKind::stall_body: {
      std::string head = fmt::format("HTTP/1.1 {} Stalled\r\n", reply.status);
      for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
      // The length is that of the whole answer while just keep_bytes of it go out, so the client
      // goes on waiting for the rest.
      head += fmt::format("Content-Length: {}\r\n\r\n", reply.body.size());
      return HttpReply{.body = head + reply.body.substr(0, std::min(reply.keep_bytes, reply.body.size())),
                       .delivery = HttpReply::Delivery::raw_then_hold};
    }
    case FaultKind::non_json:
      return HttpReply{.status = reply.status ? reply.status : 200,
                       .headers = {{"content-type", "text/html"}},
                       .body = "<html><body>Bad gateway</body></html>"};
    case FaultKind::held:  // not left by the wait above
    case FaultKind::status:
      break;
  }
  return HttpReply{.status = reply.status, .headers = std::move(reply.headers), .body = std::move(reply.body)};
}

FakeCloud::FakeCloud() : state_(std::make_unique<State>()) {
  // The server is made once the state is complete, since a request may arrive as soon as it runs.
  // The callback holds a plain pointer, which is good as long as the server goes before the state.
  state_->server = std::make_unique<LoopbackHttpServer>([s = state_.get()](const HttpRequest& r) { return s->answer(r); });
}

FakeCloud::~FakeCloud() { stop(); }

// Also run by the destructor, so it can be called a second time after an explicit stop. The flag
// is set and the waiting requests are woken before the server is stopped, so that they can finish.
void FakeCloud::stop() {
  {
    // Released before the server is stopped, because a request that is still running needs the
    // mutex to end.
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->held_wake.notify_all();
  state_->server->stop();
}

// Lets go the requests that are waiting now. One that is held later, or meets another held fault
// after its release, waits for the next call.
void FakeCloud::release_held() {
  {
    std::lock_guard lock(state_->mutex);
    ++state_->releases;
  }
  state_->held_wake.notify_all();
}

std::string FakeCloud::base_url() const { return state_->server->base_url(); }

void FakeCloud::add_fault(Fault fault) {
  std::lock_guard lock(state_->mutex);
  state_->faults.push_back(std::move(fault));
}
void FakeCloud::set_plugin_file_garbage(std::vector<std::string> paths) {
  std::lock_guard lock(state_->mutex);
  state_->garbage = std::move(paths);
  state_->garbage_announced = false;
}
// Requests that are already held stay so: their fault was spent when they met it, and they wait
// for release_held or stop.
void FakeCloud::clear_faults() {
  std::lock_guard lock(state_->mutex);
  state_->faults.clear();
}
// Empty when no code was asked for, and again after a successful verify has used it up.
std::optional<std::string> FakeCloud::code_for(std::string_view email) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->codes.find(email);
  if (it == state_->codes.end()) return std::nullopt;
  return it->second;
}
std::optional<std::string> FakeCloud::user_id_for(std::string_view email) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->users.find(email);
  if (it == state_->users.end()) return std::nullopt;
  return it->second.id;
}
// Counts for sessions opened from now on; tokens already given out keep the expiry written in
// them.
void FakeCloud::set_access_lifetime(std::uint64_t seconds) {
  std::lock_guard lock(state_->mutex);
  state_->lifetime = seconds;
}
// Access tokens stop working at once, whatever expiry they carry, while refresh tokens stay good.
// The next call gets a 401 from which a client can recover by refreshing.
void FakeCloud::expire_access_tokens() {
  std::lock_guard lock(state_->mutex);
  state_->access.clear();
}
// The counterpart: live access tokens go on working, but a refresh fails and the user has to sign
// in again.
void FakeCloud::revoke_refresh_tokens() {
  std::lock_guard lock(state_->mutex);
  state_->refresh.clear();
}
void FakeCloud::set_rpc(std::string name, RpcHandler handler) {
  std::lock_guard lock(state_->mutex);
  state_->rpc[std::move(name)] = std::move(handler);
}
std::optional<std::string> FakeCloud::object(std::string_view bucket, std::string_view path) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->objects.find(fmt::format("{}/{}", bucket, path));
  if (it == state_->objects.end()) return std::nullopt;
  return it->second;
}
// Can give a type without an object, for a resumable upload that is not finished or an object that
// was deleted.
std::optional<std::string> FakeCloud::object_content_type(std::string_view bucket, std::string_view path) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->content_types.find(fmt::format("{}/{}", bucket, path));
  if (it == state_->content_types.end()) return std::nullopt;
  return it->second;
}
// Overwrites without the upsert check and leaves no entry in the request log.
void FakeCloud::put_object(std::string bucket, std::string path, std::string bytes, std::string content_type) {
  std::lock_guard lock(state_->mutex);
  std::string key = bucket + "/" + path;
  state_->objects[key] = std::move(bytes);
  state_->content_types[key] = std::move(content_type);
}
void FakeCloud::set_public_bucket(std::string bucket) {
  std::lock_guard lock(state_->mutex);
  state_->public_buckets.insert(std::move(bucket));
}
std::size_t FakeCloud::object_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->objects.size();
}
std::vector<json> FakeCloud::plugin_file_versions(std::string_view org, std::string_view plugin,
                                                  std::string_view collection, std::string_view file_id) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->plugin_files.find(fmt::format("{}/{}/{}/{}", org, plugin, collection, file_id));
  return it == state_->plugin_files.end() ? std::vector<json>{} : it->second.versions;
}
// A file that is not known and one whose access list was never set both give nothing.
std::optional<json> FakeCloud::plugin_file_acl(std::string_view org, std::string_view plugin,
                                               std::string_view collection, std::string_view file_id) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->plugin_files.find(fmt::format("{}/{}/{}/{}", org, plugin, collection, file_id));
  return it == state_->plugin_files.end() ? std::nullopt : it->second.acl;
}
std::vector<FakeFactor> FakeCloud::factors_of(std::string_view email) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->users.find(email);
  if (it == state_->users.end()) return {};
  return it->second.factors;
}
// Works for expired and logged-out tokens too, as it reads the issued map.
std::optional<json> FakeCloud::claims_of(std::string_view access_token) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->issued.find(access_token);
  if (it == state_->issued.end()) return std::nullopt;
  return json{{"aal", it->second.aal}, {"amr", it->second.amr}, {"sub", it->second.user_id}};
}
std::vector<FakeRequest> FakeCloud::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}
// An empty method counts all methods. The prefix is compared with the target, query included, so
// it can reach into the query.
std::size_t FakeCloud::count(std::string_view method, std::string_view path_prefix) const {
  std::lock_guard lock(state_->mutex);
  std::size_t n = 0;
  for (const auto& r : state_->log)
    if ((method.empty() || r.method == method) && std::string_view(r.target).starts_with(path_prefix)) ++n;
  return n;
}
void FakeCloud::clear_requests() {
  std::lock_guard lock(state_->mutex);
  state_->log.clear();
}

// The method must match exactly here; an empty one does not stand for any. Bodies count in full as
// they were received, even if the request was refused or a fault kept a part of it.
std::uint64_t FakeCloud::body_bytes(std::string_view method, std::string_view path_prefix) const {
  std::lock_guard lock(state_->mutex);
  std::uint64_t total = 0;
  for (const FakeRequest& r : state_->log)
    if (r.method == method && r.path().starts_with(path_prefix)) total += r.body.size();
  return total;
}

}  // namespace novra::testing
