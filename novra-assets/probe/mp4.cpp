/*
 * Builds one MediaProbe from an open MP4 or MOV file. mp4_read_probe walks the top-level boxes up
 * to moov, loads that box whole and passes it to probe_moov, which fills the record from the
 * tracks and the metadata items. If moov holds mvex, read_fragments first sums the moof boxes
 * behind it, so that their samples count for the video track. Inner parsing works on byte ranges
 * through mp4_list_boxes and mp4_find_box. A broken top-level box before moov gives no probe,
 * while an unreadable inner box usually just leaves its field unset.
 */
#include "novra-assets/probe/mp4.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include <fmt/format.h>

#include "novra-assets/probe/mp4_esds.hpp"
#include "novra-assets/probe/mp4_fragments.hpp"
#include "novra-core/text.hpp"

namespace novra::assets::probe {
namespace {

constexpr std::size_t kKeysLimit = 512;
// Caps the stts entries summed. 2^20 entries of less than 2^32 samples each stay below 2^52, so
// the 64-bit sum cannot overflow.
constexpr std::uint64_t kSttsLimit = 1048576;
// Movie fragments are read up to this many bytes in all; their sums stop there.
constexpr std::uint64_t kFragmentBytesLimit = kMoovLimit;

std::string decoded(Bytes b) { return core::utf8_lossy(as_text(b)); }
std::string decoded_trimmed(Bytes b) { return std::string(core::unicode_trim(decoded(b))); }

// Fills all n bytes or fails. pread may return fewer bytes than asked, so the loop goes on from
// done; an interrupted call is retried, and end of file counts as failure.
bool pread_exact(int fd, std::uint8_t* out, std::size_t n, std::uint64_t at) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t got = ::pread(fd, out + done, n - done, static_cast<off_t>(at + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

std::optional<Bytes> find_path(Bytes range, std::initializer_list<std::string_view> path) {
  std::optional<Bytes> cur = range;
  for (auto type : path) {
    cur = mp4_find_box(*cur, type);
    if (!cur) return std::nullopt;
  }
  return cur;
}

// A length in ticks, with the ticks per second. scale may be 0 as read, so callers test it before
// dividing.
struct Duration {
  std::uint32_t scale = 0;
  std::uint64_t duration = 0;
};

// mvhd and mdhd share their layout up to the duration.
std::optional<Duration> header_duration(Bytes p) {
  if (p.empty()) return std::nullopt;
  // Version 1 stores two 64-bit times before the scale, which puts it at 4 + 8 + 8 = 20; with
  // 32-bit times it is at 12.
  if (p[0] == 1) {
    if (p.size() < 32) return std::nullopt;
    return Duration{be32(p, 20), be64(p, 24)};
  }
  if (p.size() < 20) return std::nullopt;
  return Duration{be32(p, 12), be32(p, 16)};
}

bool key_ends_with_any(std::string_view key, std::initializer_list<std::string_view> ends) {
  return std::any_of(ends.begin(), ends.end(), [&](std::string_view e) { return key.ends_with(e); });
}

// Item order decides, not the order of ends. With the items lens = A and then x.lens_model = B,
// the lens lookup gives A although lens_model is listed first.
std::optional<std::string> first_value(const std::vector<MetaItem>& items, std::initializer_list<std::string_view> ends) {
  for (const MetaItem& item : items)
    if (!item.value.empty() && key_ends_with_any(item.key, ends)) return item.value;
  return std::nullopt;
}

struct TrackScan {
  bool sound_track = false;
  std::optional<AudioProbe> audio;
};

// The `esds` box follows the sound fields of the entry (28, 44 or 64 bytes
// for versions 0, 1 and 2); QuickTime files wrap it in a `wave` box.
std::optional<std::uint32_t> esds_channels(Bytes e) {
  if (e.size() < 10) return std::nullopt;
  const std::uint16_t version = be16(e, 8);
  const std::size_t fields = version == 1 ? 44 : version == 2 ? 64 : 28;
  if (e.size() < fields) return std::nullopt;
  Bytes children = e.subspan(fields);
  if (auto esds = mp4_find_box(children, "esds")) return mp4_esds_channels(*esds);
  if (auto wave = mp4_find_box(children, "wave"))
    if (auto esds = mp4_find_box(*wave, "esds")) return mp4_esds_channels(*esds);
  return std::nullopt;
}

void read_sound_entry(const Mp4Box& entry, TrackScan& scan) {
  Bytes e = entry.payload;
  AudioProbe a;
  a.codec = mp4_audio_codec_name(as_bytes(entry.type));
  std::uint64_t rate = 0, channels = 0;
  if (e.size() >= 10) {
    if (be16(e, 8) == 2) {
      if (e.size() >= 40) {
        double r;
        std::uint64_t bits = be64(e, 32);
        std::memcpy(&r, &bits, sizeof r);
        // Casting a NaN or out-of-range double to an integer is undefined, so the rate is brought
        // into the 32-bit range first.
        if (std::isnan(r) || r < 0) r = 0;
        rate = r >= 4294967295.0 ? 4294967295u : static_cast<std::uint64_t>(r);
      }
      if (e.size() >= 44) channels = be32(e, 40);
    } else {
      if (e.size() >= 18) channels = be16(e, 16);
      // The rate is 16.16 fixed point here: 0xBB800000 >> 16 gives 48000.
      if (e.size() >= 28) rate = be32(e, 24) >> 16;
    }
  }
  if (entry.type == "mp4a")
    if (auto stated = esds_channels(e)) channels = *stated;
  if (rate != 0) a.sampleRate = static_cast<std::uint32_t>(rate);
  if (channels != 0) a.channels = static_cast<std::uint32_t>(channels);
  scan.audio = a;
}

void read_timecode(int fd, const Mp4Box& entry, Bytes stbl, MediaProbe& p) {
  Bytes e = entry.payload;
  // The flags are a big-endian 32-bit field at offset 12, so their lowest bit, which marks
  // drop-frame counting, is in e[15].
  const bool drop = e.size() >= 16 && (e[15] & 1) != 0;
  const std::uint32_t rate = e.size() >= 25 ? e[24] : 0;
  auto offset = mp4_first_chunk_offset(stbl);
  if (rate == 0 || !offset) return;
  // The first sample of a timecode track is a 4-byte frame counter. It is reached by its file
  // offset, hence this extra read.
  std::uint8_t counter[4];
  if (!pread_exact(fd, counter, 4, *offset)) return;
  p.timecodeStart = mp4_timecode_text(be32(Bytes(counter, 4), 0), rate, drop);
}

std::optional<std::uint32_t> track_id(Bytes trak) {
  auto tkhd = mp4_find_box(trak, "tkhd");
  if (!tkhd || tkhd->empty()) return std::nullopt;
  const std::size_t at = (*tkhd)[0] == 1 ? 20 : 12;
  if (!has(*tkhd, at, 4)) return std::nullopt;
  return be32(*tkhd, at);
}

void read_video_track(const std::optional<Mp4Box>& entry, Bytes trak, Bytes stbl, const std::optional<Duration>& mdhd,
                      const FragmentTrack& fragments, MediaProbe& p) {
  // Without an entry videoCodec stays unset, which lets probe_moov try the next video track.
  if (entry) {
    Bytes e = entry->payload;
    p.videoCodec = mp4_video_codec_name(as_bytes(entry->type));
    if (e.size() >= 26 && be16(e, 24) != 0) p.width = be16(e, 24);
    if (e.size() >= 28 && be16(e, 26) != 0) p.height = be16(e, 26);
    if (e.size() >= 78)
      if (auto colr = mp4_find_box(e.subspan(78), "colr"))
        if (auto name = mp4_colr_name(*colr)) p.colour = name;
  }
  // The track header holds the size to be shown, as 16.16 fixed point (0x07800000 >> 16 = 1920).
  // It replaces the coded size from the entry, which differs when pixels are not square, but only
  // if both sides are non-zero.
  if (auto tkhd = mp4_find_box(trak, "tkhd"); tkhd && !tkhd->empty()) {
    const std::size_t at = (*tkhd)[0] == 1 ? 88 : 76;
    if (has(*tkhd, at, 8)) {
      const std::uint32_t w = be32(*tkhd, at) >> 16, h = be32(*tkhd, at + 4) >> 16;
      if (w != 0 && h != 0) {
        p.width = w;
        p.height = h;
      }
    }
  }
  // A fragmented file adds the samples of its movie fragments to those of
  // the movie box (often none).
  std::uint64_t frames = fragments.samples;
  if (auto stts = mp4_find_box(stbl, "stts")) frames += mp4_stts_frames(*stts);
  if (frames != 0) p.frames = frames;
  // Fragment durations use the mdhd time scale, so the ticks are added before dividing. At scale
  // 30000, 300300 ticks and 300 frames give 10.01 s and a rate of about 29.97 for snap_frame_rate.
  const std::uint64_t duration = (mdhd ? mdhd->duration : 0) + fragments.duration;
  if (mdhd && mdhd->scale != 0 && duration != 0) {
    p.durationSec = static_cast<double>(duration) / mdhd->scale;
    if (p.frames) p.fps = snap_frame_rate(static_cast<double>(*p.frames) / *p.durationSec);
  }
}

std::optional<MediaProbe> probe_moov(int fd, Bytes moov, const FragmentTotals& fragments, std::optional<std::string> brand,
                                     std::string_view ext) {
  std::string format = "MP4";
  if (brand == "qt  " || ext == "mov") format = "MOV";
  else if (ext == "m4v") format = "M4V";
  MediaProbe p = media_probe_base("video", format);
  // This movie-wide duration is a first value; read_video_track replaces it when the track has its
  // own scale and ticks. mehd counts in the movie's time scale, so it can stand in for zero ticks
  // here.
  if (auto mvhd = mp4_find_box(moov, "mvhd"))
    if (auto d = header_duration(*mvhd); d && d->scale != 0) {
      std::uint64_t ticks = d->duration;
      if (auto mvex = mp4_find_box(moov, "mvex"); mvex && ticks == 0) ticks = mp4_mehd_duration(*mvex);
      p.durationSec = static_cast<double>(ticks) / d->scale;
    }

  TrackScan scan;
  for (const Mp4Box& box : mp4_list_boxes(moov)) {
    if (box.type != "trak") continue;
    auto mdia = mp4_find_box(box.payload, "mdia");
    if (!mdia) continue;
    // Four spaces match none of the handlers tested below, so a track without a readable hdlr adds
    // nothing.
    std::string handler = "    ";
    if (auto hdlr = mp4_find_box(*mdia, "hdlr"); hdlr && hdlr->size() >= 12) handler = std::string(as_text(hdlr->subspan(8, 4)));
    std::optional<Duration> mdhd;
    if (auto m = mp4_find_box(*mdia, "mdhd")) mdhd = header_duration(*m);
    auto stbl = find_path(*mdia, {"minf", "stbl"});
    if (!stbl) continue;
    std::optional<Mp4Box> entry;
    if (auto stsd = mp4_find_box(*stbl, "stsd"); stsd && stsd->size() > 7) {
      auto entries = mp4_list_boxes(stsd->subspan(8));
      if (!entries.empty()) entry = entries.front();
    }
    if (handler == "soun") {
      scan.sound_track = true;
      if (!scan.audio && entry) read_sound_entry(*entry, scan);
    } else if (handler == "tmcd") {
      if (!p.timecodeStart && entry && entry->type == "tmcd") read_timecode(fd, *entry, *stbl, p);
    } else if (handler == "vide") {
      if (!p.videoCodec) {
        // Zeros stand for a track without fragments, so read_video_track can add them without a
        // special case.
        FragmentTrack added;
        if (auto id = track_id(box.payload))
          if (auto it = fragments.find(*id); it != fragments.end()) added = it->second;
        read_video_track(entry, box.payload, *stbl, mdhd, added, p);
      }
    }
  }
  if (!p.videoCodec) return std::nullopt;
  if (scan.audio) p.audio = *scan.audio;
  else p.audio = NoAudio{};

  // The order of filling matters, as first_value takes the first match: moov/meta, then udta/meta,
  // then the plain udta strings.
  std::vector<MetaItem> items;
  if (auto meta = mp4_find_box(moov, "meta")) items = mp4_meta_items(*meta);
  if (auto udta = mp4_find_box(moov, "udta")) {
    if (auto meta = mp4_find_box(*udta, "meta")) {
      auto more = mp4_meta_items(*meta);
      items.insert(items.end(), more.begin(), more.end());
    }
    for (const Mp4Box& b : mp4_list_boxes(*udta)) {
      const char* key = b.type == "\xA9mak" ? "make" : b.type == "\xA9mod" ? "model" : nullptr;
      if (!key || b.payload.size() < 2) continue;
      // The text follows a 2-byte length and a 2-byte language code, and the length counts the
      // text alone.
      const std::size_t len = be16(b.payload, 0);
      if (!has(b.payload, 4, len)) continue;
      std::string text = decoded_trimmed(b.payload.subspan(4, len));
      if (!text.empty()) items.push_back({key, std::move(text)});
    }
  }
  auto make = first_value(items, {"quicktime.make", "android.manufacturer", "make"});
  auto model = first_value(items, {"quicktime.model", "android.model", "model"});
  p.camera = camera_text(make, model);
  p.lens = first_value(items, {"lens_model", "camera.lens_model", "lens"});
  return p;
}

// The `moof` boxes among the top-level boxes from `pos` on. A box that cannot
// be read ends the walk with what was summed so far.
FragmentTotals read_fragments(int fd, std::uint64_t pos, std::uint64_t file_size, Bytes mvex) {
  const auto defaults = mp4_trex_durations(mvex);
  FragmentTotals totals;
  std::uint64_t read = 0;
  while (pos + 8 <= file_size) {
    std::uint8_t head[16];
    if (!pread_exact(fd, head, 8, pos)) break;
    std::uint64_t size = be32(Bytes(head, 8), 0);
    std::uint64_t header = 8;
    if (size == 1) {
      if (!pread_exact(fd, head + 8, 8, pos + 8)) break;
      size = be64(Bytes(head, 16), 8);
      header = 16;
    } else if (size == 0) {
      size = file_size - pos;
    }
    // Keeps size - header from wrapping and stops a 64-bit size of 0 from holding pos in place. As
    // pos never passes file_size, the subtraction here cannot wrap either.
    if (size < header || size > file_size - pos) break;
    if (std::string_view(reinterpret_cast<const char*>(head + 4), 4) == "moof") {
      const std::uint64_t payload = size - header;
      if (payload > kFragmentBytesLimit - read) break;
      read += payload;
      std::vector<std::uint8_t> moof(payload);
      if (!pread_exact(fd, moof.data(), moof.size(), pos + header)) break;
      mp4_add_fragment(moof, defaults, totals);
    }
    pos += size;
  }
  return totals;
}

}  // namespace

std::vector<Mp4Box> mp4_list_boxes(Bytes range) {
  std::vector<Mp4Box> out;
  std::size_t pos = 0;
  while (has(range, pos, 8)) {
    std::uint64_t size = be32(range, pos);
    std::size_t header = 8;
    const std::size_t left = range.size() - pos;
    if (size == 1) {
      if (left < 16) break;
      size = be64(range, pos + 8);
      header = 16;
    } else if (size == 0) {
      size = left;
    }
    if (size < header || size > left) break;
    // The size counts the header: a box of size 24 has 16 payload bytes, and the next box starts
    // 24 bytes on.
    out.push_back({std::string(as_text(range.subspan(pos + 4, 4))), range.subspan(pos + header, size - header)});
    pos += size;
  }
  return out;
}

std::optional<Bytes> mp4_find_box(Bytes range, std::string_view type) {
  // The first box of the type wins. One that lies behind a malformed box is not found, because the
  // list ends there.
  for (const Mp4Box& b : mp4_list_boxes(range))
    if (b.type == type) return b.payload;
  return std::nullopt;
}

std::vector<MetaItem> mp4_meta_items(Bytes meta) {
  // QuickTime writes meta as a plain box, ISO files put 4 bytes of version and flags first. The
  // name hdlr at offset 4 shows that a child box starts at once, so nothing is skipped.
  Bytes body = meta.size() >= 8 && as_text(meta.subspan(4, 4)) == "hdlr" ? meta
               : meta.size() >= 4                                        ? meta.subspan(4)
                                                                         : Bytes{};
  std::vector<std::string> keys;
  if (auto k = mp4_find_box(body, "keys")) {
    const std::uint32_t count = k->size() >= 8 ? be32(*k, 4) : 0;
    const std::size_t take = std::min<std::size_t>(count, kKeysLimit);
    std::size_t pos = 8;
    while (keys.size() < take && has(*k, pos, 8)) {
      // The size includes the entry's own 8 bytes of size and namespace. A bad entry ends the
      // list, so the keys before it keep their numbers.
      const std::uint32_t size = be32(*k, pos);
      if (size < 8 || !has(*k, pos, size)) break;
      keys.push_back(decoded(k->subspan(pos + 8, size - 8)));
      pos += size;
    }
  }
  std::vector<MetaItem> items;
  auto ilst = mp4_find_box(body, "ilst");
  if (!ilst) return items;
  for (const Mp4Box& item : mp4_list_boxes(*ilst)) {
    auto data = mp4_find_box(item.payload, "data");
    // Type code 1 is UTF-8 text; other kinds of value are passed over. The text starts after the
    // type and a 4-byte locale.
    if (!data || data->size() < 8 || be32(*data, 0) != 1) continue;
    // With a keys box the item type is an index counted from 1: the bytes 00 00 00 02 name
    // keys[1]. Four printable characters read as a number far above the key count, so such a type
    // serves as the key itself.
    const std::uint32_t n = be32(as_bytes(item.type), 0);
    std::string key = n >= 1 && n <= keys.size() ? keys[n - 1] : decoded(as_bytes(item.type));
    items.push_back({std::move(key), decoded_trimmed(data->subspan(8))});
  }
  return items;
}

std::string mp4_video_codec_name(Bytes type) {
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"avc1", "H.264"},         {"avc3", "H.264"},          {"hvc1", "H.265"},         {"hev1", "H.265"},
      {"dvh1", "Dolby Vision"},  {"dvhe", "Dolby Vision"},   {"av01", "AV1"},           {"vp09", "VP9"},
      {"vp08", "VP8"},           {"apch", "ProRes 422 HQ"},  {"apcn", "ProRes 422"},    {"apcs", "ProRes 422 LT"},
      {"apco", "ProRes 422 Proxy"}, {"ap4h", "ProRes 4444"}, {"ap4x", "ProRes 4444 XQ"}, {"AVdn", "DNxHD"},
      {"AVdh", "DNxHR"},         {"jpeg", "Motion JPEG"},    {"mjpa", "Motion JPEG"},   {"mjpb", "Motion JPEG"},
      {"mp4v", "MPEG-4"},        {"png ", "PNG"}};
  for (auto [t, name] : kNames)
    if (as_text(type) == t) return std::string(name);
  return decoded_trimmed(type);
}

std::string mp4_audio_codec_name(Bytes type) {
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"mp4a", "AAC"}, {"fLaC", "FLAC"}, {"alac", "ALAC"}, {"ac-3", "AC-3"}, {"ec-3", "E-AC-3"}, {"Opus", "Opus"},
      {".mp3", "MP3"}, {"lpcm", "PCM"},  {"sowt", "PCM"},  {"twos", "PCM"},  {"raw ", "PCM"},   {"in24", "PCM"},
      {"in32", "PCM"}, {"fl32", "PCM"},  {"fl64", "PCM"}};
  for (auto [t, name] : kNames)
    if (as_text(type) == t) return std::string(name);
  return decoded_trimmed(type);
}

std::optional<std::string> mp4_colr_name(Bytes colr) {
  if (colr.size() < 8) return std::nullopt;
  const auto kind = as_text(colr.subspan(0, 4));
  if (kind != "nclx" && kind != "nclc") return std::nullopt;
  const std::uint32_t primaries = be16(colr, 4), transfer = be16(colr, 6);
  if (primaries >= 256 || transfer >= 256) return std::nullopt;
  auto name = colour_name_from_codes(primaries, transfer);
  // A video picture tagged BT.709 with the sRGB curve is still a Rec.709 picture.
  if (name == "sRGB") return "Rec.709";
  return name;
}

std::uint64_t mp4_stts_frames(Bytes stts) {
  if (stts.size() < 8) return 0;
  const std::uint64_t count = std::min<std::uint64_t>(be32(stts, 4), kSttsLimit);
  std::uint64_t sum = 0;
  for (std::uint64_t k = 0; k < count; ++k) {
    // An entry is a sample count and a duration, 4 bytes each, and the counts are summed: (299,
    // 1001) and (1, 1000) give 300. Testing for 4 bytes lets a last entry cut after its count
    // still add.
    const std::size_t at = 8 + 8 * k;
    if (!has(stts, at, 4)) break;
    sum += be32(stts, at);
  }
  return sum;
}

std::optional<std::uint64_t> mp4_first_chunk_offset(Bytes stbl) {
  // Offsets count from the start of the file, so read_timecode can use the result as it is. The
  // first one follows 8 bytes of version, flags and entry count.
  if (auto stco = mp4_find_box(stbl, "stco"); stco && stco->size() >= 12) return be32(*stco, 8);
  if (auto co64 = mp4_find_box(stbl, "co64"); co64 && co64->size() >= 16) return be64(*co64, 8);
  return std::nullopt;
}

std::string mp4_timecode_text(std::uint32_t c, std::uint32_t r, bool drop_frame) {
  if (r == 0) r = 1;
  // Drop-frame time skips d labels at the start of each minute except every tenth: 2 at rate 30, 4
  // at rate 60. t is the real frame count of ten minutes, 18000 - 18 = 17982 at rate 30. Adding
  // the skipped labels to the counter leaves 1799 at 00:00:59;29, turns 1800 into 1802
  // (00:01:00;02) and 17982 into 18000 (00:10:00;00).
  if (drop_frame && (r == 30 || r == 60)) {
    const std::uint32_t d = r / 15;
    const std::uint32_t t = r * 600 - 9 * d;
    const std::uint32_t m = c % t;
    // Testing m > d keeps the unsigned m - d from wrapping in the first frames of a ten-minute
    // block, where no label is skipped yet.
    c = c + 9 * d * (c / t) + (m > d ? d * ((m - d) / (r * 60 - d)) : 0);
  }
  const std::uint32_t ff = c % r, s = c / r;
  return fmt::format("{:02}:{:02}:{:02}{}{:02}", (s / 3600) % 24, (s / 60) % 60, s % 60, drop_frame ? ';' : ':', ff);
}

std::optional<MediaProbe> mp4_read_probe(int fd, std::string_view ext) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < 0) return std::nullopt;
  const std::uint64_t file_size = static_cast<std::uint64_t>(st.st_size);
  std::optional<std::string> brand;
  std::uint64_t pos = 0;
  while (pos + 8 <= file_size) {
    std::uint8_t head[16];
    if (!pread_exact(fd, head, 8, pos)) return std::nullopt;
    std::uint64_t size = be32(Bytes(head, 8), 0);
    std::uint64_t header = 8;
    const std::string type(reinterpret_cast<const char*>(head + 4), 4);
    if (size == 1) {
      if (!pread_exact(fd, head + 8, 8, pos + 8)) return std::nullopt;
      size = be64(Bytes(head, 16), 8);
      header = 16;
    } else if (size == 0) {
      size = file_size - pos;
    }
    if (size < header) return std::nullopt;
    if (type == "ftyp") {
      std::uint8_t major[4];
      if (!pread_exact(fd, major, 4, pos + header)) return std::nullopt;
      brand = std::string(reinterpret_cast<const char*>(major), 4);
    } else if (type == "moov") {
      const std::uint64_t payload = size - header;
      if (payload > kMoovLimit) return std::nullopt;
      // A size past the end of the file is refused before anything is allocated.
      if (size > file_size - pos) return std::nullopt;
      std::vector<std::uint8_t> moov(payload);
      if (!pread_exact(fd, moov.data(), moov.size(), pos + header)) return std::nullopt;
      FragmentTotals fragments;
      // Without mvex no fragments are expected, and the walk over the rest of the file is saved.
      if (auto mvex = mp4_find_box(moov, "mvex")) fragments = read_fragments(fd, pos + size, file_size, *mvex);
      return probe_moov(fd, moov, fragments, brand, ext);
    }
    // Unlike read_fragments, which keeps its sums, this walk gives nothing when a box before moov
    // runs past the end of the file.
    if (size > file_size - pos) return std::nullopt;
    pos += size;
  }
  return std::nullopt;
}

}  // namespace novra::assets::probe
