/*
 * Helpers for the AC-3 tests, built on the decoder's own parser and the demultiplexer. Raw streams
 * go through SplitFrames into DecodeFrames, which gathers PCM, layout and per-frame output sizes.
 * StripDither walks the same frames block by block, clears each dithflag bit and then calls
 * FixFrameCrcs, which uses FixCrc1, so the edited frames stay valid. ReferenceToOurs and
 * CompareInterleaved line up a reference decode's channel order with ours before measuring
 * differences.
 */
#include "ac3_test_util.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "AC3DecState.h"
#include "TSDemuxer.h"

namespace ac3test {

// Writes the low `bits` bits of `value` most significant first, opening a zero byte whenever bits_
// sits on a byte boundary; put(5, 3) on an empty writer leaves 0xA0.
void BitWriter::put(uint32_t value, int bits) {
  for (int i = bits - 1; i >= 0; --i) {
    if ((bits_ & 7) == 0) bytes_.push_back(0);
    if ((value >> i) & 1) bytes_.back() |= uint8_t(0x80 >> (bits_ & 7));
    ++bits_;
  }
}

void BitWriter::align() {
  while (bits_ & 7) put(0, 1);
}

namespace {

// Chooses crc1 (bytes 2 and 3 of the frame) so that the CRC over the first
// `len1` bytes after the sync word is zero. The CRC is linear in the message
// bits, so the 16 bits of crc1 follow from a 16 × 16 system over GF(2).
void FixCrc1(uint8_t* frame, int32_t len1) {
  // crc1 is zeroed first, so target is the CRC of the message with crc1 = 0. By linearity, the CRC
  // with crc1 = x is target XOR the columns of x's set bits, and solving for zero gives crc1.
  uint8_t* part = frame + 2;
  part[0] = part[1] = 0;
  const uint32_t target = ac3dec::crc16Check(part, len1);
  std::vector<uint8_t> probe(size_t(len1), 0);
  uint32_t column[16];
  for (int i = 0; i < 16; ++i) {
    // Clears the previous probe bit, since only bytes 0 and 1 are ever set. Bit i is placed most
    // significant first: i = 9 sets 0x40 in byte 1.
    probe[0] = probe[1] = 0;
    probe[i >> 3] = uint8_t(0x80 >> (i & 7));
    column[i] = ac3dec::crc16Check(probe.data(), len1);
  }
  // Row r: bit i is bit r of column[i]; bit 16 is bit r of the target.
  uint32_t rows[16];
  for (int r = 0; r < 16; ++r) {
    uint32_t row = ((target >> r) & 1) << 16;
    for (int i = 0; i < 16; ++i) row |= ((column[i] >> r) & 1) << i;
    rows[r] = row;
  }
  // Gauss-Jordan elimination clears column i above and below each pivot, so bit 16 of a pivot row
  // is that unknown's value; unknowns without a pivot stay zero.
  int rank = 0;
  int pivotRow[16];
  for (int i = 0; i < 16; ++i) {
    pivotRow[i] = -1;
    for (int r = rank; r < 16; ++r) {
      if (!((rows[r] >> i) & 1)) continue;
      std::swap(rows[r], rows[rank]);
      for (int o = 0; o < 16; ++o)
        if (o != rank && ((rows[o] >> i) & 1)) rows[o] ^= rows[rank];
      pivotRow[i] = rank++;
      break;
    }
  }
  uint32_t crc1 = 0;
  for (int i = 0; i < 16; ++i)
    if (pivotRow[i] >= 0 && ((rows[pivotRow[i]] >> 16) & 1)) crc1 |= 0x8000u >> i;
  part[0] = uint8_t(crc1 >> 8);
  part[1] = uint8_t(crc1);
}

}  // namespace

void FixFrameCrcs(uint8_t* frame, int32_t words) {
  // 2*(w/2) + 2*(w/8) is 5/8 of the frame's bytes; the sync word is excluded. For words = 512: 512
  // + 128 - 2 = 638.
  const int32_t len1 = 2 * (words / 2) + 2 * (words / 8) - 2;
  FixCrc1(frame, len1);
  // crc2 closes the frame: the CRC of the rest, most significant byte first.
  uint8_t* part = frame + 2 + len1;
  // The rest of the frame after the sync word and the crc1 part. The CRC over all but its last two
  // bytes is stored in those two; for words = 512, len2 = 384.
  const int32_t len2 = 2 * words - len1 - 2;
  const uint32_t crc = ac3dec::crc16Check(part, len2 - 2);
  part[len2 - 2] = uint8_t(crc >> 8);
  part[len2 - 1] = uint8_t(crc);
}

// Returns the byte offset where parsing stopped, which equals the stream size only if every frame
// parsed and fitted. Frames before that offset are already rewritten.
size_t StripDither(std::vector<uint8_t>* stream, int* frames) {
  using namespace ac3dec;
  std::vector<uint8_t>& data = *stream;
  AC3DecState* s = AC3DecInitLib();
  size_t pos = 0;
  *frames = 0;
  while (s && pos < data.size()) {
    AC3BitReader r;
    InitBitReader(&r, data.data() + pos, int32_t(data.size() - pos));
    // The sync word must sit exactly at pos; a gap between frames ends the walk.
    if (GetSynch(&r) != kOk || r.syncStart != r.base) break;  // frames must be contiguous
    if (ParseSyncInfo(s, &r) != kOk) break;
    const int32_t words = int32_t(s->sync.frameWords);
    // Stops on a truncated last frame before any of its bits are touched.
    if (int64_t(words) * 2 > int64_t(data.size() - pos)) break;
    // Each frame's header is parsed into a fresh AC3Bsi.
    s->bsi = AC3Bsi();
    if (ParseBsi(s, &r) != kOk) break;
    s->outFormat.acmod = s->bsi.acmod;
    s->outFormat.lfe = s->bsi.lfeon;
    // Each block starts with blksw[ch] for every channel, then dithflag[ch].
    std::vector<int64_t> dithBits;
    bool ok = true;
    for (uint32_t blk = 0; blk < kBlocksPerFrame && ok; ++blk) {
      const int64_t start = BitsRead(&r);
      // The start is taken before ParseAudblk advances the reader. The dithflags follow all
      // nfchans blksw bits: with 2 channels and a block at bit 300, they are bits 302 and 303.
      // Exponents, allocation and mantissas are decoded so the reader reaches the next block.
      for (uint32_t ch = 0; ch < s->bsi.nfchans; ++ch) dithBits.push_back(start + s->bsi.nfchans + ch);
      ok = ParseAudblk(blk, s, &r) == kOk && DecodeExponents(s) == kOk && BitAllocation(s) == kOk &&
           DecodeMantissas(s, &r) == kOk;
    }
    if (!ok) break;
    uint8_t* frame = data.data() + pos;
    // Offsets count from the frame start, where the reader began. Bit 302 is byte 37, mask 0x02.
    for (int64_t bit : dithBits) frame[bit >> 3] &= uint8_t(~(0x80 >> (bit & 7)));
    FixFrameCrcs(frame, words);
    pos += size_t(2 * words);
    ++*frames;
  }
  AC3DecCloseLib(s);
  return pos;
}

int32_t FrameWords(const uint8_t* frame) {
  // Byte 4 holds fscod in its top two bits and frmsizecod in the low six.
  const int fscod = frame[4] >> 6;
  const int frmsizecod = frame[4] & 63;
  static const int kKbps[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160,
                                192, 224, 256, 320, 384, 448, 512, 576, 640};
  if (fscod == 3 || frmsizecod >= 38) return 0;
  const int kbps = kKbps[frmsizecod / 2];
  if (fscod == 0) return 2 * kbps;
  if (fscod == 2) return 3 * kbps;
  // Fractional rate: frmsizecod 9 gives 64 kbit/s, and 64*1536000/705600 = 139, plus 1 for the odd
  // code, is 140 words.
  return kbps * 1536000 / (44100 * 16) + (frmsizecod & 1);
}

std::vector<std::vector<uint8_t>> SplitFrames(const std::vector<uint8_t>& stream) {
  std::vector<std::vector<uint8_t>> frames;
  size_t pos = 0;
  // Ends at the first missing sync word, invalid header (0 words) or truncated frame; the
  // remainder is dropped.
  while (pos + 5 <= stream.size() && stream[pos] == 0x0B && stream[pos + 1] == 0x77) {
    const size_t bytes = size_t(2 * FrameWords(&stream[pos]));
    if (bytes == 0 || pos + bytes > stream.size()) break;
    frames.emplace_back(stream.begin() + long(pos), stream.begin() + long(pos + bytes));
    pos += bytes;
  }
  return frames;
}

// One decoder serves every frame. Input info may return 0 or -2 before decoding; the first other
// code is stored in error and stops the loop, keeping earlier PCM. Layout comes from the last
// decoded frame, and frameBytes records output bytes, not input bytes.
Decoded DecodeFrames(const std::vector<std::vector<uint8_t>>& frames, bool dynamicRange) {
  Decoded d;
  AC3DecState* dec = AC3DecInitLib();
  if (!dec) {
    d.error = -100;
    return d;
  }
  std::vector<int16_t> out(131072 / 2);
  for (const auto& frame : frames) {
    ac3decInfo info = {};
    info.outFollowsStream = 1;
    info.dynamicRange = dynamicRange ? 1 : 0;
    info.pInput = frame.data();
    info.nInputBytes = int32_t(frame.size());
    int32_t rc = AC3DecGetInputInfoLib(dec, &info);
    if (rc == 0 || rc == -2) {
      d.sampleRate = info.sampleRate;
      info.pOutput = out.data();
      info.nOutputCapacity = 131072;
      rc = AC3DecodeAFrameLib(dec, &info);
    }
    if (rc != 0) {
      d.error = rc;
      break;
    }
    d.acmod = dec->bsi.acmod;
    d.lfeon = dec->bsi.lfeon;
    d.channels = int32_t(dec->bsi.nfchans) + dec->bsi.lfeon;
    d.frameBytes.push_back(info.nOutputBytes);
    d.pcm.insert(d.pcm.end(), out.begin(), out.begin() + info.nOutputBytes / 2);
  }
  AC3DecCloseLib(dec);
  return d;
}

Decoded DecodeStream(const std::vector<uint8_t>& stream, bool dynamicRange) {
  return DecodeFrames(SplitFrames(stream), dynamicRange);
}

// Input goes in 0x2d000-byte pieces. When the demultiplexer does not ask for more, a zero-length
// call drains it. Any status bit outside the four known ones ends the loop.
std::vector<std::vector<uint8_t>> AudioPayloadsOfTransportStream(const std::vector<uint8_t>& ts) {
  std::vector<std::vector<uint8_t>> payloads;
  TSDemuxContext* ctx = TSOpenDemuxLib();
  if (!ctx) return payloads;
  TSDemuxOutput out{};
  out.status = kTSStatusNeedInput;
  size_t position = 0;
  const uint8_t none = 0;
  const size_t chunk = 0x2d000;
  for (;;) {
    uint32_t status;
    if (out.status & kTSStatusNeedInput) {
      const size_t n = std::min(chunk, ts.size() - position);
      if (n == 0) break;
      status = TSDemuxStreamLib(ts.data() + position, int32_t(n), &out, ctx);
      position += n;
    } else {
      status = TSDemuxStreamLib(&none, 0, &out, ctx);
    }
    if (status & kTSStatusAudio) payloads.emplace_back(out.pAudio, out.pAudio + out.audioSize);
    if (status & ~(kTSStatusVideo | kTSStatusAudio | kTSStatusHeld | kTSStatusNeedInput)) break;
  }
  // The last PES is complete when the input ends.
  if (out.audioSize > 0) payloads.emplace_back(out.pAudio, out.pAudio + out.audioSize);
  TSCloseDemuxLib(ctx);
  return payloads;
}

// Gives, for each reference channel, its index in our interleaved output. The reference orders L R
// C, LFE, rears; we order fronts, rears, LFE. For acmod 7 with LFE, the map is {0,2,1,5,3,4}.
std::vector<int> ReferenceToOurs(int acmod, int lfeon) {
  static const int kFront[8] = {2, 1, 2, 3, 2, 3, 2, 3};
  static const int kRear[8] = {0, 0, 0, 0, 1, 1, 2, 2};
  const int fronts = kFront[acmod & 7];
  const int rears = kRear[acmod & 7];
  std::vector<int> map;
  // Ours: fronts (L C R, L R or C), rears, LFE.
  const int ourL = 0;
  const int ourR = fronts == 3 ? 2 : 1;
  const int ourC = fronts == 3 ? 1 : 0;
  const int ourRear = fronts;
  const int ourLfe = fronts + rears;
  if (fronts == 1) {
    map.push_back(ourC);
  } else {
    map.push_back(ourL);
    map.push_back(ourR);
    if (fronts == 3) map.push_back(ourC);
  }
  if (lfeon) map.push_back(ourLfe);
  for (int i = 0; i < rears; ++i) map.push_back(ourRear + i);
  return map;
}

std::vector<ChannelDiff> CompareInterleaved(const std::vector<int16_t>& ours,
                                            const std::vector<int16_t>& ref,
                                            const std::vector<int>& refToOurs) {
  const size_t channels = refToOurs.size();
  std::vector<ChannelDiff> result(channels);
  if (channels == 0) return result;
  // Only frames both buffers contain are compared.
  const size_t frames = std::min(ours.size(), ref.size()) / channels;
  for (size_t c = 0; c < channels; ++c) {
    double signal = 0, noise = 0;
    int maxAbs = 0;
    for (size_t i = 0; i < frames; ++i) {
      const int r = ref[i * channels + c];
      const int o = ours[i * channels + size_t(refToOurs[c])];
      const int d = o - r;
      maxAbs = std::max(maxAbs, d < 0 ? -d : d);
      signal += double(r) * r;
      noise += double(d) * d;
    }
    result[c].maxAbs = maxAbs;
    // Identical channels give infinite SNR; a silent reference with any difference gives log10(0),
    // minus infinity.
    result[c].snrDb = noise == 0 ? std::numeric_limits<double>::infinity()
                                 : 10.0 * std::log10(signal / noise);
  }
  return result;
}

std::vector<int16_t> ReadS16(const std::string& path) {
  std::vector<int16_t> samples;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return samples;
  uint8_t b[2];
  while (std::fread(b, 1, 2, f) == 2) samples.push_back(int16_t(uint16_t(b[0] | (b[1] << 8))));
  std::fclose(f);
  return samples;
}

}  // namespace ac3test
