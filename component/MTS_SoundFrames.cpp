// The AC-3 frames of an audio PES and the frame-index values of their
// samples.
#include "MTS_SoundFrames.h"

#include <cstring>

bool MTS_PackSoundValue(int64_t tsOffset, int32_t frameInPes, int64_t* value) {
  if (frameInPes == 0) {
    *value = tsOffset;
    return true;
  }
  if (frameInPes < 0 || frameInPes > kMTSFrameInPesMax || tsOffset < 0 || tsOffset > kMTSFileOffsetMask) return false;
  *value = tsOffset | (int64_t(frameInPes) << kMTSFrameInPesShift);
  return true;
}

int64_t MTS_SoundValueOffset(int64_t value) { return value < 0 ? value : value & kMTSFileOffsetMask; }

int32_t MTS_SoundValueFrame(int64_t value) {
  return value < 0 ? 0 : static_cast<int32_t>(value >> kMTSFrameInPesShift) & kMTSFrameInPesMax;
}

namespace {

// The AC-3 check (CRC-16, generator x^16 + x^15 + x^2 + 1) over `length`
// bytes: 0 when the check word within them holds.
uint32_t AC3Check(const uint8_t* bytes, int32_t length) {
  uint32_t reg = 0;
  for (int32_t i = 0; i < length; ++i) {
    reg ^= uint32_t(bytes[i]) << 8;
    for (int bit = 0; bit < 8; ++bit) reg = (reg & 0x8000) ? ((reg << 1) ^ 0x8005) & 0xFFFF : (reg << 1) & 0xFFFF;
  }
  return reg;
}

// Both check words of the `size`-byte frame at `frame` hold: the first
// covers the 5/8 of its 16-bit words after the sync word, the second the rest.
bool AC3FrameChecks(const uint8_t* frame, int32_t size) {
  const int32_t words = size / 2;
  const int32_t first = 2 * (words / 2) + 2 * (words / 8) - 2;
  return size >= 6 && first > 0 && first < size - 2 && AC3Check(frame + 2, first) == 0 &&
         AC3Check(frame + 2 + first, size - 2 - first) == 0;
}

} // namespace

bool MTS_NextAC3Frame(AC3DecState* decoder, ac3decInfo* info, const uint8_t* payload, int32_t size, int32_t from,
                      MTS_AC3Frame* frame) {
  if (decoder == nullptr || payload == nullptr || from < 0) return false;
  for (int32_t at = from; at + 1 < size;) {
    const void* hit = std::memchr(payload + at, 0x0B, static_cast<size_t>(size - at - 1));
    if (hit == nullptr) return false;
    at = static_cast<int32_t>(static_cast<const uint8_t*>(hit) - payload);
    if (payload[at + 1] != 0x77) {
      ++at;
      continue;
    }
    info->pInput = payload + at;
    info->nInputBytes = size - at;
    info->outFollowsStream = 1;
    info->stereoMode = 0;
    info->dynamicRange = 0;
    info->heavyCompression = 0;
    if (AC3DecGetInputInfoLib(decoder, info) == 0 && info->nAC3FrameByteSize > 0 &&
        info->nAC3FrameByteSize <= size - at &&
        (at == from || AC3FrameChecks(payload + at, info->nAC3FrameByteSize))) {
      frame->offset = at;
      frame->size = info->nAC3FrameByteSize;
      frame->channels = info->nChannels;
      frame->channelConfig = info->inChannelConfig;
      frame->sampleRate = info->sampleRate;
      return true;
    }
    at += 2;
  }
  return false;
}
