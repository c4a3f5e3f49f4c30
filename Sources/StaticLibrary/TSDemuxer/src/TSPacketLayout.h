// Internal: the part of a transport packet's parse that the stream call needs
// (PID, unit start, where the payload starts, PES time stamps), without the
// program-map and clock fields and without copying the payload.
#pragma once

#include "TSDemuxer.h"

#include <cstdint>

struct ATSPacketInfo;

namespace tsdemux {

struct PacketLayout {
  uint32_t pid;
  uint32_t pusi;
  uint32_t payloadOffset;  // within the 184-byte area, never above 184
  uint32_t streamId;       // audio PES start only
  uint16_t bPTS;
  uint16_t bDTS;
  int64_t PTS;
  int64_t DTS;
};

// Reads the PES header of a unit start whose first byte is area[base] into
// the layout (payload offset, stream id of the sound, time stamps).
void read_pes_start(const uint8_t* area, uint32_t base, bool audio, PacketLayout* layout);

// Reads the header of the 188-byte packet (sync byte already checked) and, for
// the video and audio PIDs, the PES header of a unit start. Offsets that would
// reach past the packet are clamped to it; time stamps whose bytes lie past
// the packet are not reported. Inline: the demultiplexer reads every packet
// with it, and only a unit start needs more than the header.
inline void read_packet_layout(const uint8_t* packet, PacketLayout* layout) {
  const uint32_t pid = (uint32_t(packet[1] & 0x1F) << 8) | packet[2];
  layout->pid = pid;
  layout->pusi = (packet[1] >> 6) & 1;
  layout->payloadOffset = 0;
  layout->streamId = 0;
  layout->bPTS = 0;
  layout->bDTS = 0;
  layout->PTS = 0;
  layout->DTS = 0;
  if (pid != kTSVideoPID && pid != kTSAudioPID) return;
  const uint32_t afc = (packet[3] >> 4) & 3;
  if (afc == 0 || afc == 2) {
    layout->payloadOffset = kTSPayloadAreaSize;
    return;
  }
  const uint32_t base = afc == 3 ? uint32_t(packet[4]) + 1 : 0;
  if (base >= kTSPayloadAreaSize) {  // adaptation field fills (or claims more than) the packet
    layout->payloadOffset = kTSPayloadAreaSize;
    return;
  }
  if (!layout->pusi) {
    layout->payloadOffset = base;
    return;
  }
  read_pes_start(packet + 4, base, pid == kTSAudioPID, layout);
}

// Program-map fields at the fixed offsets of an AVCHD program map.
void read_program_map(const uint8_t* packet, ATSPacketInfo* info);

// Program clock reference of a clock packet (adaptation field only).
void read_clock_reference(const uint8_t* packet, ATSPacketInfo* info);

inline uint32_t read_be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

}  // namespace tsdemux
