// The importer's byte-level rules: the sample size of an access unit once
// its start codes become 4-byte lengths, the 'avcC' record, 33-bit time
// stamp unwrapping and LPCM frame sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "MTS_MovieImport.h"

namespace {

using Bytes = std::vector<uint8_t>;

int32_t Length(const Bytes& b) { return MTS_GetVideoLength(b.data(), int32_t(b.size())); }

Bytes AvcC(const Bytes& au) {
  Bytes out(au.size() + 8, 0xEE);
  int32_t n = -1;
  EXPECT_EQ(MTS_create_avcC_extension(au.data(), int32_t(au.size()), out.data(), &n), 0);
  out.resize(size_t(n));
  return out;
}

}  // namespace

TEST(ImporterVideoLength, KeptUnitsCountTheirBytesAndFour) {
  EXPECT_EQ(Length({}), 0);
  // One slice of 3 payload bytes after its header: 4 + 4.
  EXPECT_EQ(Length({0, 0, 1, 0x65, 1, 2, 3}), 8);
  // An access-unit delimiter with one payload byte, then a 4-byte start code:
  // the delimiter counts its header, its byte and the zero of the next code.
  EXPECT_EQ(Length({0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x65, 0xAA}), 7 + 6);
  // Units of types outside the kept set end the current unit and add nothing.
  EXPECT_EQ(Length({0, 0, 1, 0x65, 1, 0, 0, 1, 0x0C, 9, 9, 9}), 6);
  // A type-3 start code inside a kept unit adds its four bytes.
  EXPECT_EQ(Length({0, 0, 1, 0x67, 1, 0, 0, 1, 0x03, 2}), 4 + 2 + 4 + 1);
  // Bytes before the first start code are dropped.
  EXPECT_EQ(Length({7, 7, 0, 0, 1, 0x41, 5}), 6);
  EXPECT_EQ(Length({0, 0, 1}), 0);
}

TEST(ImporterAvcC, DelimiterSpsPpsSeiSlices) {
  const Bytes au = {0, 0, 0, 1, 0x09, 0xF0,                // AUD
                    0, 0, 0, 1, 0x67, 0x64, 0x00, 0x1E,    // SPS
                    0, 0, 0, 1, 0x68, 0xEB, 0xE3,          // PPS
                    0, 0, 1, 0x06, 0x05, 0x01, 0x80,       // SEI
                    0, 0, 1, 0x65, 0x88, 0x84, 0, 0, 1, 0x65, 0x11};
  // The SPS ends with the zero that begins the 4-byte start code after it;
  // the PPS is followed by a 3-byte start code.
  const Bytes expected = {0x01, 0x64, 0x00, 0x29, 0xFF, 0xE1, 0x00, 0x05, 0x67, 0x64,
                          0x00, 0x1E, 0x00, 0x01, 0x00, 0x03, 0x68, 0xEB, 0xE3};
  EXPECT_EQ(AvcC(au), expected);
}

TEST(ImporterAvcC, NoParameterSetsAndLongRecords) {
  EXPECT_EQ(AvcC({0, 0, 1, 0x65, 1, 2, 3}), (Bytes{0x01, 0x64, 0x00, 0x29, 0xFF, 0xE0, 0x00}));
  // Only parameter sets with three-byte start codes: the record outgrows the
  // access unit (the scratch buffer must allow for it).
  const Bytes au = {0, 0, 1, 0x67, 0, 0, 1, 0x68};
  const Bytes record = AvcC(au);
  EXPECT_EQ(record, (Bytes{0x01, 0x64, 0x00, 0x29, 0xFF, 0xE1, 0x00, 0x01, 0x67, 0x01, 0x00, 0x01, 0x68}));
  EXPECT_GT(record.size(), au.size());
  // Only the first run of SPS is taken (the third SPS is not), a type-3 code
  // inside a parameter set is payload, and the PPS scan goes on after it.
  const Bytes twoRuns = {0, 0, 1, 0x67, 0xAA, 0, 0, 1, 0x03, 0, 0, 1, 0x67, 0xBB, 0, 0, 1, 0x65, 0,
                         0, 1, 0x67, 0xCC, 0, 0, 1, 0x68, 0xDD};
  EXPECT_EQ(AvcC(twoRuns), (Bytes{0x01, 0x64, 0x00, 0x29, 0xFF, 0xE2, 0x00, 0x06, 0x67, 0xAA, 0x00, 0x00,
                                  0x01, 0x03, 0x00, 0x02, 0x67, 0xBB, 0x01, 0x00, 0x02, 0x68, 0xDD}));
}

TEST(ImporterTimestamps, UnwrapNearestToReference) {
  const int64_t wrap = int64_t(1) << 33;
  EXPECT_EQ(mts_import::UnwrapTimestamp(-1, 5), 5);
  EXPECT_EQ(mts_import::UnwrapTimestamp(wrap - 100, 50), wrap + 50);
  EXPECT_EQ(mts_import::UnwrapTimestamp(50, wrap - 100), -100);
  EXPECT_EQ(mts_import::UnwrapTimestamp(1000, 4000), 4000);
  EXPECT_EQ(mts_import::RoundHalfAway(2.5), 3);
  EXPECT_EQ(mts_import::RoundHalfAway(-2.5), -3);
  EXPECT_EQ(mts_import::RoundHalfAway(-2.4), -2);
}

TEST(ImporterLpcm, FramesFromSampleSizeAndChannels) {
  LPCMStreamInfo stereo16{48000, 2, 16, 1}, mono24{48000, 2, 24, 0}, six20{48000, 6, 20, 7};
  EXPECT_EQ(mts_import::LPCMFramesOf(964, stereo16), 240);
  EXPECT_EQ(mts_import::LPCMFramesOf(4 + 240 * 6, mono24), 240);
  EXPECT_EQ(mts_import::LPCMFramesOf(4 + 240 * 18, six20), 240);
  EXPECT_EQ(mts_import::LPCMFramesOf(4, stereo16), 0);
  EXPECT_EQ(mts_import::LPCMFramesOf(2, stereo16), 0);
}

namespace {

// The sample-size rule one byte at a time, with the first slice's header
// position: the reference for the vector start-code scan.
int32_t PlainLength(const uint8_t* b, int32_t n, int32_t* firstSlice) {
  int32_t total = 0, current = 0;
  bool keep = false;
  *firstSlice = -1;
  for (int32_t i = 0; i < n;) {
    if (n - i >= 4 && b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
      const int t = b[i + 3] & 0x1F;
      if (t == 1 || t == 5 || t == 6 || t == 7 || t == 8 || t == 9) {
        if (current > 0) total += current + 4;
        current = 1;
        keep = true;
        if (*firstSlice < 0 && (t == 1 || t == 5)) *firstSlice = i + 3;
      } else if (t == 3) {
        if (keep) current += 4;
      } else {
        if (current > 0) total += current + 4;
        current = 0;
        keep = false;
      }
      i += 4;
    } else {
      if (keep) ++current;
      ++i;
    }
  }
  return current > 0 ? total + current + 4 : total;
}

// Bytes dense in start codes, zero runs and NAL headers of every kind.
Bytes DenseBytes(std::mt19937& rng, size_t n) {
  static const uint8_t kPool[] = {0, 0, 0, 0, 1, 1, 3, 0x65, 0x41, 0x01, 0x06, 0x09, 0x67, 0x68, 0x0C, 0x03, 0x80, 0xFF};
  Bytes b(n);
  for (auto& v : b) v = rng() % 4 == 0 ? uint8_t(rng()) : kPool[rng() % sizeof kPool];
  return b;
}

}  // namespace

TEST(ImporterVideoLength, VectorScanMatchesPlainOnEveryAlignmentAndEnd) {
  std::mt19937 rng(28);
  std::vector<size_t> sizes;
  for (size_t n = 0; n <= 70; ++n) sizes.push_back(n);
  for (size_t n : {127, 128, 129, 1000, 4099}) sizes.push_back(n);
  for (size_t n : sizes) {
    for (int round = 0; round < 6; ++round) {
      Bytes data = DenseBytes(rng, n);
      // Start codes split across the end: 00 | 00 00 | 00 00 01 as the last bytes.
      const size_t tail = size_t(round % 4);
      for (size_t k = 0; k < tail && k < n; ++k) data[n - 1 - k] = (k == 0 && tail == 3) ? 1 : 0;
      for (size_t align = 0; align < 16; ++align) {
        // The bytes end where the allocation ends: a read past them is caught.
        Bytes buffer(align + n);
        std::copy(data.begin(), data.end(), buffer.begin() + long(align));
        const uint8_t* p = buffer.data() + align;
        int32_t wantSlice = 0, gotSlice = 0;
        const int32_t want = PlainLength(p, int32_t(n), &wantSlice);
        ASSERT_EQ(mts_import::VideoSampleLength(p, int32_t(n), &gotSlice), want) << n << " " << align;
        ASSERT_EQ(gotSlice, wantSlice) << n << " " << align;
        ASSERT_EQ(MTS_GetVideoLength(p, int32_t(n)), want);
        const int32_t from = n > 0 ? int32_t(rng() % n) : 0;
        int32_t next = from;
        while (next + 4 <= int32_t(n) && !(p[next] == 0 && p[next + 1] == 0 && p[next + 2] == 1)) ++next;
        ASSERT_EQ(mts_import::NextStartCode(p, from, int32_t(n)), next + 4 <= int32_t(n) ? next : int32_t(n));
      }
    }
  }
}

// Picture-like bytes: no zeros, so that whole blocks are passed over, then one
// start code or lone zeros put at every position near block edges and ends.
TEST(ImporterVideoLength, ScanFindsEveryStartCodeInBytesWithFewZeros) {
  std::mt19937 rng(64);
  for (size_t n : {66, 67, 68, 130, 131, 200, 259}) {
    for (size_t at = 0; at < n; ++at) {
      for (int form = 0; form < 3; ++form) {
        Bytes buffer(1 + n);  // one byte in front: the scan starts unaligned
        for (auto& v : buffer) v = uint8_t(1 + rng() % 255);
        uint8_t* p = buffer.data() + 1;
        static const uint8_t kForms[3][3] = {{0, 0, 1}, {0, 0, 2}, {0, 5, 0}};
        for (size_t k = 0; k < 3 && at + k < n; ++k) p[at + k] = kForms[form][k];
        const int32_t from = int32_t(rng() % 3);
        int32_t want = from;
        while (want + 4 <= int32_t(n) && !(p[want] == 0 && p[want + 1] == 0 && p[want + 2] == 1)) ++want;
        if (want + 4 > int32_t(n)) want = int32_t(n);
        ASSERT_EQ(mts_import::NextStartCode(p, from, int32_t(n)), want) << n << " " << at << " " << form;
      }
    }
  }
}

TEST(ImporterVideoLength, FirstSliceSpanDescribesTheSliceAsTheWholeUnit) {
  std::mt19937 rng(1028);
  int cut = 0;
  for (int round = 0; round < 3000; ++round) {
    // A delimiter, an SEI, then a slice whose first payload bytes range from
    // plain to zero-heavy (long Exp-Golomb codes, emulation prevention).
    Bytes au = {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x06, 0x05, 0x02, 0x80};
    au.insert(au.end(), {0, 0, 1, uint8_t(rng() % 2 ? 0x65 : 0x01 | (rng() % 4) << 5)});
    const size_t payload = rng() % 80;
    const int zeroOdds = int(rng() % 5);
    for (size_t k = 0; k < payload; ++k)
      au.push_back(int(rng() % 8) < zeroOdds ? 0 : rng() % 3 == 0 ? uint8_t(rng() % 4) : uint8_t(rng()));
    if (rng() % 3 == 0) au.insert(au.end(), {0, 0, 1, 0x41, 0x9A});
    const int32_t n = int32_t(au.size());
    int32_t firstSlice = -1;
    mts_import::VideoSampleLength(au.data(), n, &firstSlice);
    const int32_t span = mts_import::FirstSliceSpan(au.data(), n, firstSlice);
    ASSERT_LE(span, n);
    cut += span < n;
    VideoStreamInfo whole{}, part{};
    AVCHDGetVideoStreamInfoLib(&whole, au.data(), n, 4);
    AVCHDGetVideoStreamInfoLib(&part, au.data(), span, 4);
    EXPECT_EQ(part.status, whole.status) << round;
    EXPECT_EQ(part.nal_unit_type, whole.nal_unit_type) << round;
    EXPECT_EQ(part.nal_ref_idc, whole.nal_ref_idc) << round;
    ASSERT_EQ(part.pPayload != nullptr, whole.pPayload != nullptr) << round;
    if (whole.pPayload && (whole.nal_unit_type == 1 || whole.nal_unit_type == 5)) {
      const auto* a = static_cast<const SliceSummary*>(whole.pPayload);
      const auto* b = static_cast<const SliceSummary*>(part.pPayload);
      EXPECT_EQ(b->first_mb_in_slice, a->first_mb_in_slice) << round;
      EXPECT_EQ(b->slice_type, a->slice_type) << round;
      EXPECT_EQ(b->pic_parameter_set_id, a->pic_parameter_set_id) << round;
    }
    AVCHDReleaseVideoStreamInfoLib(&whole);
    AVCHDReleaseVideoStreamInfoLib(&part);
  }
  EXPECT_GT(cut, 300);  // the cut itself is exercised, not only the fall-back
}

// Frame numbers (from 1) and movie time, both ways, truncating: 29.97 frames
// per second in a movie of time scale 600, and a record without a time
// scale or frame duration (nothing imported yet) answers 0.
TEST(ImporterFrameTime, FrameNumbersAndMovieTime) {
  MTS_MovieImportGlobalsRecord store{};
  store.theMovie = NewMovie(0);
  ASSERT_EQ(GetMovieTimeScale(store.theMovie), 600);
  store.timeScale = 30000;
  store.frameDuration = 1001;
  EXPECT_EQ(MTS_frame_number_to_movie_time(&store, 1), 0);
  EXPECT_EQ(MTS_frame_number_to_movie_time(&store, 31), 600);     // 600.6
  EXPECT_EQ(MTS_frame_number_to_movie_time(&store, 1801), 36036);  // one minute of frames
  EXPECT_EQ(MTS_movie_time_to_frame_number(&store, 0), 1);
  EXPECT_EQ(MTS_movie_time_to_frame_number(&store, 600), 30);      // 29.97 + 1
  EXPECT_EQ(MTS_movie_time_to_frame_number(&store, 36036), 1801);
  // A long recording: (f - 1) x duration x scale overflows 32 bits.
  EXPECT_EQ(MTS_frame_number_to_movie_time(&store, 1000001), 20020000);
  SetMovieTimeScale(store.theMovie, 90000);
  store.timeScale = 50;
  store.frameDuration = 1;
  EXPECT_EQ(MTS_frame_number_to_movie_time(&store, 3), 3600);
  EXPECT_EQ(MTS_movie_time_to_frame_number(&store, 3600), 3);
  store.timeScale = 0;
  store.frameDuration = 0;
  EXPECT_EQ(MTS_frame_number_to_movie_time(&store, 5), 0);
  EXPECT_EQ(MTS_movie_time_to_frame_number(&store, 5), 0);
  DisposeMovie(store.theMovie);
}

TEST(ImporterFrameTime, TwoWordHandle) {
  Handle h = nullptr;
  ASSERT_EQ(MTS_create_PtrToHand(0x01020304u, 0xA0B0C0D0u, &h), noErr);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(GetHandleSize(h), 8);
  uint32_t words[2];
  std::memcpy(words, *h, sizeof words);
  EXPECT_EQ(words[0], 0x01020304u);
  EXPECT_EQ(words[1], 0xA0B0C0D0u);
  DisposeHandle(h);
}

namespace {

// A store whose video has found a part beginning at file offset 1000 (its
// PES read from 900), its line moved 10 s on.
struct PartsStore {
  MTS_MovieImportGlobalsRecord store{};
  TSDemuxOutput out{};
  PartsStore() {
    store.pTSInfo = &out;
    mts_import::PartsReset(&store.parts);
    store.parts.begun = 2;
    store.parts.video = {mts_import::SeamSide::kOpen, 1000, 900000, 900, 1};
    store.videoTimeShift = 900000;
    store.ts_offset = 1300;
    out.bPTS = 1;
    out.PTS = 132720;
  }
};

}  // namespace

// The first sound of the movie takes the line of the part whose pictures
// began before it in the file (the parts before had no sound), not when it
// began before them (it is the sound of the part before).
TEST(ImporterParts, FirstSoundBelongsToThePartItFollows) {
  PartsStore after;
  after.store.parts.file.firstSoundAt = 1200;
  EXPECT_EQ(mts_import::PartSoundPES(&after.store, 0, 0, 0, 0, 0), 900000);
  EXPECT_EQ(after.store.parts.soundPlace.soundToPlace, 1);
  EXPECT_EQ(after.store.parts.video.state, mts_import::SeamSide::kClosed);
  EXPECT_EQ(after.store.parts.soundPlace.soundSeamPTS, 132720 + 900000);

  PartsStore before;
  before.store.parts.file.firstSoundAt = 800;
  EXPECT_EQ(mts_import::PartSoundPES(&before.store, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(before.store.parts.soundPlace.soundToPlace, 0);
  EXPECT_EQ(before.store.parts.video.state, mts_import::SeamSide::kOpen);
}

// Sound whose stamps restart near where another recording's pictures begin
// is that part's, though its line moves 2 s further than the video's (a
// part without sound between); near a video restart that begins no
// recording (a damaged stamp), only a like move matches.
TEST(ImporterParts, SoundRestartNearAPartBeginTakesItsLine) {
  PartsStore begins;
  begins.store.parts.soundPlace.soundSeen = 1;
  begins.store.soundTimeShift = 1080000;
  EXPECT_EQ(mts_import::PartSoundPES(&begins.store, 1080000, 1080000, 0, 0, 0), 900000);
  EXPECT_EQ(begins.store.parts.soundPlace.soundToPlace, 1);

  PartsStore damaged;
  damaged.store.parts.soundPlace.soundSeen = 1;
  damaged.store.parts.video.begins = 0;
  EXPECT_EQ(mts_import::PartSoundPES(&damaged.store, 1080000, 1080000, 0, 0, 0), 1080000);
  EXPECT_EQ(damaged.store.parts.soundPlace.soundToPlace, 0);
  EXPECT_EQ(damaged.store.parts.sound.state, mts_import::SeamSide::kOpen);
}

// Another recording begins with program tables before a sequence parameter
// set and an IDR picture; a non-IDR picture or no tables begin none.
TEST(ImporterParts, RecordingBeginsAfterTablesWithACodedSequence) {
  const Bytes idr = {0, 0, 0, 1, 0x67, 0x64, 0, 0, 1, 0x68, 0xEE, 0, 0, 1, 0x65, 0x88, 0x84};
  const Bytes nonIdr = {0, 0, 0, 1, 0x67, 0x64, 0, 0, 1, 0x68, 0xEE, 0, 0, 1, 0x41, 0x9A, 0x02};
  EXPECT_TRUE(mts_import::PartBeginsWith(kTSStartAfterTables, idr.data(), int32_t(idr.size())));
  EXPECT_TRUE(mts_import::PartBeginsWith(kTSStartAfterTables | kTSStartAtBreak, idr.data(), int32_t(idr.size())));
  EXPECT_FALSE(mts_import::PartBeginsWith(kTSStartAtBreak, idr.data(), int32_t(idr.size())));
  EXPECT_FALSE(mts_import::PartBeginsWith(kTSStartAfterTables, nonIdr.data(), int32_t(nonIdr.size())));
}

// The lines of the parts begun: a sound PES takes the line of the latest
// part whose first packet lies at least half a packet before its own; the
// oldest lines give way once sixteen are kept.
TEST(ImporterParts, PartLinesAnswerForTheSoundAmongThem) {
  mts_import::PartLines lines;
  lines.Reset();
  EXPECT_EQ(lines.Before(1 << 20), nullptr);
  lines.Note(1000, 10, 100);
  lines.Note(5000, 20);
  lines.Note(9000, 30, 300);
  EXPECT_EQ(lines.Newest().shift, 30);
  EXPECT_EQ(lines.Before(500), nullptr);
  EXPECT_EQ(lines.Before(5000 + kMTSPacketSize / 2)->shift, 10);
  const mts_import::PartLine* line = lines.Before(5001 + kMTSPacketSize / 2);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->shift, 20);
  EXPECT_EQ(line->picturePTS, -1);
  EXPECT_TRUE(lines.BegunBetween(4000, 5001));
  EXPECT_FALSE(lines.BegunBetween(4000, 5000));
  EXPECT_FALSE(lines.BegunBetween(5000 + kMTSPacketSize / 2, 9000));

  for (int k = 4; k <= 20; ++k) lines.Note(k * 10000, k);
  EXPECT_EQ(lines.Count(), mts_import::kPartLines);
  EXPECT_EQ(lines.Before(1 << 30)->shift, 20);
  // Lines 1000 to 40000 were overwritten: the oldest kept begins at 50000.
  EXPECT_EQ(lines.Before(49000), nullptr);
  EXPECT_EQ(lines.Before(60000)->shift, 5);
  // The line a sound PES not yet reported lies in stays, however many follow.
  lines.Reset();
  for (int k = 1; k <= 20; ++k) lines.Note(k * 10000, k, -1, 25000);
  EXPECT_EQ(lines.Before(25000)->shift, 2);
  EXPECT_TRUE(lines.BegunBetween(15000, 25000));
  EXPECT_EQ(lines.Before(15000), nullptr);
}

// The coded sequences begun after tables: the latest four, each once, and
// the first not gone straight on after the sound reported last; one that
// went straight on from the pictures before can be passed over.
TEST(ImporterParts, SequenceStartsKeepTheLatestFourAndTheFirstAfterTheSound) {
  mts_import::SequenceStarts starts;
  starts.Reset();
  EXPECT_FALSE(starts.Between(-1, 1 << 20, false));  // nothing noted yet
  starts.Note(100, false, -1);
  starts.Note(100, true, -1);  // the same tables again: still the first note
  EXPECT_TRUE(starts.Between(50, 150, true));
  starts.Note(200, true, 150);
  EXPECT_TRUE(starts.Between(150, 250, false));
  EXPECT_FALSE(starts.Between(150, 250, true));
  EXPECT_FALSE(starts.Between(200, 250, false));  // both ends exclusive
  for (int64_t at : {300, 400, 500}) starts.Note(at, false, 250);
  EXPECT_EQ(starts.Latest(), 500);
  EXPECT_FALSE(starts.Between(50, 150, false));  // the fifth back is gone
  EXPECT_TRUE(starts.Between(150, 250, false));
  // Sound last reported at 550, then groups of pictures without sound: the
  // first sequence after it that began a recording stays.
  starts.Note(600, true, 550);
  for (int64_t at : {700, 800, 900, 1000, 1100}) starts.Note(at, at != 700, 550);
  EXPECT_TRUE(starts.Between(550, 750, true));
  EXPECT_FALSE(starts.Between(550, 650, false));
  // Once later sound is reported, the first after it is kept instead.
  for (int64_t at : {1200, 1300, 1400, 1500, 1600}) starts.Note(at, at != 1200, 1150);
  EXPECT_FALSE(starts.Between(550, 750, false));
  EXPECT_TRUE(starts.Between(1150, 1250, true));
}

namespace {

// A source packet of `pid` that starts a unit (`starts`), its payload after
// the 4-byte header at byte 8.
Bytes SourcePacket(uint32_t pid, bool starts, uint8_t counter, const Bytes& payload = {}) {
  Bytes p(kMTSPacketSize, 0xFF);
  p[4] = 0x47;
  p[5] = uint8_t((starts ? 0x40 : 0) | (pid >> 8 & 0x1F));
  p[6] = uint8_t(pid);
  p[7] = uint8_t(0x10 | (counter & 0x0F));
  std::copy(payload.begin(), payload.end(), p.begin() + 8);
  return p;
}

// A PES header without stamps before the elementary bytes `es`.
Bytes Pes(uint8_t stream, const Bytes& es) {
  // Made at its full size, then filled: growing the header by an insert
  // draws a false out-of-bounds warning from GCC 12.
  const uint8_t header[] = {0, 0, 1, stream, 0, 0, 0x80, 0, 0};
  Bytes b(sizeof header + es.size());
  std::copy(header, header + sizeof header, b.begin());
  std::copy(es.begin(), es.end(), b.begin() + long(sizeof header));
  return b;
}

// A program map section of 13 bytes whose last four (its CRC) are `crc`.
Bytes ProgramMap(uint8_t crc) {
  return {0, 0x02, 0xB0, 13, 0, 1, 0xC1, 0, 0, 0xE1, 0x01, 0xF0, 0, crc, crc, crc, crc};
}

}  // namespace

// The packets offered tell where recordings, their tables and their
// streams' PES begin, and a recording whose sound came before any picture.
TEST(ImporterParts, FileMarksFollowTablesAndPESStarts) {
  const Bytes sequence = Pes(0xE0, {0, 0, 0, 1, 0x67, 0x64, 0, 0, 0, 1, 0x65, 0x88});
  const Bytes inGroup = Pes(0xE0, {0, 0, 0, 1, 0x41, 0x9A, 0, 0, 0, 1, 0x67, 0x64});
  const Bytes sound = Pes(0xBD, {0x0B, 0x77});
  mts_import::FileMarks file;
  mts_import::SoundOnlyWatch soundOnly;
  file.Reset();
  soundOnly.Reset();
  using Began = mts_import::FileMarks::Began;
  int64_t at = 0;
  auto offer = [&](const Bytes& packet) {
    const Began began = file.Offer(packet.data(), at);
    if (began == Began::kSoundPES) soundOnly.SoundPES(at);
    if (began == Began::kVideoPES) soundOnly.VideoPES(file, at);
    if (began == Began::kRecording) soundOnly.RecordingTables(file.recordingTablesAt);
    at += kMTSPacketSize;
    return began;
  };
  Bytes lost = SourcePacket(0, true, 0);
  lost[4] = 0x46;
  EXPECT_EQ(offer(lost), Began::kNothing);
  EXPECT_EQ(offer(SourcePacket(kTSProgramAssociationPID, true, 0)), Began::kRecording);  // 192
  EXPECT_EQ(file.recordingTablesAt, 192);
  EXPECT_EQ(offer(SourcePacket(kTSProgramMapPID, true, 0, ProgramMap(1))), Began::kNothing);
  // Sound first: the recording begun at 192 shows no picture yet.
  EXPECT_EQ(offer(SourcePacket(kTSAudioPID, true, 0, sound)), Began::kSoundPES);  // 576
  EXPECT_EQ(file.firstSoundAt, 576);
  EXPECT_EQ(file.soundPictureAt[0], -1);
  EXPECT_EQ(soundOnly.soundOnlySoundAt, 576);
  EXPECT_EQ(offer(SourcePacket(kTSProgramAssociationPID, true, 1)), Began::kTables);  // 768
  EXPECT_EQ(offer(SourcePacket(kTSVideoPID, true, 0, sequence)), Began::kVideoPES);   // 960
  EXPECT_EQ(file.tablesBeforeVideo, 768);
  EXPECT_EQ(file.tablesPictureAt, 960);
  EXPECT_TRUE(file.videoMayBegin);
  EXPECT_FALSE(file.sequenceBegunLast);  // no video PES before it
  // Tables read since that sound, then a picture that may begin another
  // recording: the one begun at 192 may have lost its pictures.
  EXPECT_TRUE(soundOnly.videoAfterSoundOnly);
  EXPECT_EQ(soundOnly.lostPictureSoundAt, 576);
  EXPECT_EQ(soundOnly.lostPictureTablesAt, 768);
  EXPECT_EQ(soundOnly.lostPictureVideoAt, 960);
  EXPECT_EQ(soundOnly.soundOnlySoundAt, -1);

  EXPECT_EQ(offer(SourcePacket(kTSVideoPID, false, 1)), Began::kNothing);
  EXPECT_EQ(offer(SourcePacket(kTSAudioPID, true, 1, sound)), Began::kSoundPES);  // 1344
  EXPECT_EQ(file.soundPictureAt[0], 960);
  EXPECT_EQ(file.soundPesAt[1], 576);
  // Tables whose counter runs on, then a picture inside a group: no
  // recording can begin there, whatever came before.
  EXPECT_EQ(offer(SourcePacket(kTSProgramAssociationPID, true, 2)), Began::kTables);  // 1536
  EXPECT_EQ(offer(SourcePacket(kTSVideoPID, true, 2, inGroup)), Began::kVideoPES);    // 1728
  EXPECT_FALSE(file.videoMayBegin);
  EXPECT_FALSE(file.sequenceBegunLast);
  EXPECT_EQ(file.TablesBeforeReported(960 + kMTSPacketSize), 768);
  EXPECT_EQ(file.TablesBeforeReported(1728 + kMTSPacketSize), 1536);
  EXPECT_TRUE(soundOnly.reportedVideoAfterSoundOnly);
  EXPECT_FALSE(soundOnly.videoAfterSoundOnly);
  // A PAT whose counter breaks begins a recording; a sequence after it
  // begun after an earlier PES marks where the later one's tables lie.
  EXPECT_EQ(offer(SourcePacket(kTSProgramAssociationPID, true, 9)), Began::kRecording);  // 1920
  EXPECT_EQ(offer(SourcePacket(kTSVideoPID, true, 3, sequence)), Began::kVideoPES);      // 2112
  EXPECT_TRUE(file.sequenceBegunLast);
  EXPECT_EQ(file.laterSequenceTablesAt, 1920);
  EXPECT_EQ(soundOnly.lostPictureNextRecordingAt, 2112);
  EXPECT_EQ(file.tablesAfterVideoBefore, 1920);
  // A program map unlike the one before turns a PAT that ran on into a
  // recording's beginning.
  EXPECT_EQ(offer(SourcePacket(kTSProgramAssociationPID, true, 10)), Began::kTables);          // 2304
  EXPECT_EQ(offer(SourcePacket(kTSProgramMapPID, true, 1, ProgramMap(1))), Began::kNothing);    // 2496
  EXPECT_EQ(offer(SourcePacket(kTSProgramAssociationPID, true, 11)), Began::kTables);          // 2688
  EXPECT_EQ(offer(SourcePacket(kTSProgramMapPID, true, 2, ProgramMap(2))), Began::kRecording);  // 2880
  EXPECT_EQ(file.recordingTablesAt, 2688);
  EXPECT_EQ(soundOnly.soundOnlyTablesAt, 2688);
}

// How often a part's own tables come, in decode time: the widest step
// between two video PES that each follow a PAT, measured anew where a part
// begins or another recording's tables come, and not across a step moved
// off the line or counted as lost.
TEST(ImporterParts, TablesSpacingFollowsThePartsOwnTables) {
  constexpr int64_t kFrame = 3003;
  mts_import::TablesSpacing spacing;
  spacing.Reset();
  int64_t at = 0, tables = -1, key = 0;
  // Eight PES of a picture each, a PAT before every fourth.
  auto pes = [&](bool afterPat, bool begins = false, bool restarted = false, bool lost = false,
                 int64_t recordingAt = 0) {  // 0: the file's first tables
    if (afterPat) tables = at++;
    spacing.Follow(at, key, tables, recordingAt, begins, restarted, lost);
    at += 10 * kMTSPacketSize;
    key += kFrame;
  };
  for (int i = 0; i < 8; ++i) pes(i % 4 == 0);
  EXPECT_EQ(spacing.tablesSpacing, 4 * kFrame);
  // A wider gap between two PATs widens it; a narrower one does not.
  for (int i = 0; i < 6; ++i) pes(i % 6 == 0);
  pes(true);
  EXPECT_EQ(spacing.tablesSpacing, 6 * kFrame);
  pes(false);
  pes(true);
  EXPECT_EQ(spacing.tablesSpacing, 6 * kFrame);
  // A step counted as lost (thirty pictures on) is no measure.
  key += 30 * kFrame;
  pes(true, false, true, true);
  pes(true);
  EXPECT_EQ(spacing.tablesSpacing, 6 * kFrame);
  // A part begins: measured anew from its own tables.
  pes(true, true);
  EXPECT_EQ(spacing.tablesSpacing, 0);
  pes(false);
  pes(true);
  EXPECT_EQ(spacing.tablesSpacing, 2 * kFrame);
  // Another recording's tables since the PES before: anew too.
  const int64_t others = at;
  pes(true, false, false, false, others);
  EXPECT_EQ(spacing.tablesSpacing, 0);
  EXPECT_EQ(spacing.tablesVideoKey, key - kFrame);
}

// A video step read as a join after tables that ran on: sound that runs
// straight on across it says one recording went on, and the step's time
// is lost after all; sound begun anew beyond it is the next part's. At a
// break of the video's counter only sound running on by exactly its own
// step crosses it.
TEST(ImporterParts, RunOnWatchTellsAJoinFromPESLost) {
  mts_import::RunOnWatch watch;
  watch.Reset();
  EXPECT_EQ(watch.Sound(500, true, true), 0);  // no join waiting
  watch.Join(1000, 9000, false);
  EXPECT_FALSE(watch.SoundCrossed(1000));
  EXPECT_EQ(watch.Sound(900, true, true), 0);  // before the join's picture
  EXPECT_EQ(watch.Sound(1100, true, false), 9000);
  EXPECT_EQ(watch.Sound(1300, true, true), 0);  // told once

  // Sound that began anew beyond the picture, then ran on from there.
  watch.Join(2000, 9000, false);
  EXPECT_EQ(watch.Sound(2100, false, false), 0);
  watch.Join(3000, 9000, false);
  EXPECT_EQ(watch.Sound(3100, true, true), 9000);  // its run began before 3000
  EXPECT_TRUE(watch.SoundCrossed(3000));
  EXPECT_FALSE(watch.SoundCrossed(2050));  // a run began at 2100, after it

  // At a counter break: running on, but not by exactly its own step, is
  // not enough; an exact run begun before the join's picture is.
  watch.Join(4000, 6000, true);
  EXPECT_EQ(watch.Sound(4100, true, false), 0);
  watch.Join(5000, 6000, true);
  EXPECT_EQ(watch.Sound(5100, true, true), 6000);  // exact since 4100
  watch.Join(6000, 6000, true);
  EXPECT_EQ(watch.Sound(6100, true, false), 0);  // its step across is inexact

  // Sound read inside the join's PES, before that PES is reported, tells at
  // once; none waits for the next.
  EXPECT_EQ(watch.Sound(7100, true, false), 0);
  EXPECT_EQ(watch.Join(7000, 6000, true), 0);  // inexact beyond it
  EXPECT_EQ(watch.Sound(7300, true, true), 0);
  EXPECT_EQ(watch.Join(7200, 6000, true), 6000);
  EXPECT_EQ(watch.Join(7250, 9000, false), 9000);
  EXPECT_EQ(watch.Sound(7400, false, false), 0);
  EXPECT_EQ(watch.Join(7350, 9000, false), 0);
}

// A recording whose sound came before any picture, then tables, then a
// picture that begins a coded sequence: the first recording lost its
// pictures when the sound after those tables is of another kind or its
// counter broke, or when the sound's and the picture's stamps lie seconds
// apart; sound of the same kind running on is that recording's own, sent
// ahead of its pictures.
TEST(ImporterParts, SoundOnlyWatchTellsARecordingThatLostItsPictures) {
  constexpr uint32_t kAc3 = 0x10001, kLpcm = 0x20001;
  // Tables at 0, sound at 192, tables again at 384, a picture at 576.
  auto watching = [] {
    mts_import::SoundOnlyWatch watch;
    mts_import::FileMarks file;
    watch.Reset();
    file.Reset();
    watch.RecordingTables(0);
    watch.SoundPES(192);
    file.tablesAt = 384;
    file.videoMayBegin = 1;
    watch.VideoPES(file, 576);
    EXPECT_EQ(watch.lostPictureVideoAt, 576);
    return watch;
  };
  // The sound before the tables is reported, then the picture, then the
  // sound after the tables.
  for (const bool otherKind : {false, true}) {
    for (const bool broke : {false, true}) {
      mts_import::SoundOnlyWatch watch = watching();
      EXPECT_FALSE(watch.SoundAfter(kAc3, 192, 1000, false));
      EXPECT_FALSE(watch.VideoAfter(true, 2000));
      EXPECT_EQ(watch.SoundAfter(otherKind ? kLpcm : kAc3, 768, 5000, broke), otherKind || broke);
      EXPECT_EQ(watch.lostPictureVideoAt, -1);
      EXPECT_FALSE(watch.SoundAfter(kLpcm, 960, 6000, true));  // judged once
    }
  }
  // Stamps seconds apart: lost, whatever the sound after.
  mts_import::SoundOnlyWatch apart = watching();
  EXPECT_FALSE(apart.SoundAfter(kAc3, 192, 1000, false));
  EXPECT_TRUE(apart.VideoAfter(true, 1000 + 3 * 90000));
  // A picture that begins no coded sequence ends the watch with no loss.
  mts_import::SoundOnlyWatch inGroup = watching();
  EXPECT_FALSE(inGroup.VideoAfter(false, 2000));
  EXPECT_EQ(inGroup.lostPictureVideoAt, -1);
  // Sound after a later recording's picture is that recording's.
  mts_import::SoundOnlyWatch later = watching();
  later.lostPictureNextRecordingAt = 700;
  EXPECT_FALSE(later.SoundAfter(kAc3, 192, 1000, false));
  EXPECT_FALSE(later.VideoAfter(true, 2000));
  EXPECT_FALSE(later.SoundAfter(kLpcm, 768, 5000, false));
  EXPECT_EQ(later.lostPictureVideoAt, -1);
}

// A part's place is set once, by its first I picture: it shows where the
// pictures before end by their own stamps, plus its own step beyond that
// end in whole pictures; the part's later pictures keep that shift, and a
// stamp that steps at another picture moves nothing.
TEST(ImporterParts, APartIsPlacedOnceByItsFirstIPicture) {
  constexpr int32_t kScale = 30000, kFrame = 1001;
  mts_import::PicturePlace place;
  place.Reset();
  // The first part's three pictures, at their own stamps.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(place.Place(i * kFrame, i == 0, i == 0, false, kScale, kFrame), 0);
    place.Added(true, 3003 * i, i * kFrame, kFrame, 0);
  }
  EXPECT_EQ(place.pictureEnd, 3 * kFrame);
  // The next part's stamps went back 40 s; its own step beyond the end is
  // 2.4 pictures by its stamps: it shows two pictures after that end.
  const int64_t back = -40 * kScale;
  place.pictureGap = 7207;  // 2.4 pictures of 3003 ticks
  const int64_t shift = 5 * kFrame - back;
  EXPECT_EQ(place.Place(back, true, true, false, kScale, kFrame), shift);
  place.Added(true, 0, back + shift, kFrame, 0);
  EXPECT_EQ(place.Place(back + kFrame, false, false, false, kScale, kFrame), shift);
  place.Added(true, 0, back + kFrame + shift, kFrame, 0);
  EXPECT_EQ(place.pictureEnd, 7 * kFrame);
  // A part found at a P picture (a damaged stamp) keeps the line it had.
  EXPECT_EQ(place.Place(back + 9 * kFrame, true, false, false, kScale, kFrame), shift);
  // The I picture of a step held as lost shows right where the pictures
  // before end (their end, not its decode order, places it).
  EXPECT_EQ(place.Place(back + 9 * kFrame, false, true, true, kScale, kFrame), 7 * kFrame - (back + 9 * kFrame));
  // Stamps running on, rounded to the track's unit with a tick of jitter,
  // land a part's I picture a unit or two off the pictures' end: the line
  // stays (taken group by group, the roundings would drift). Three units off
  // it moves; at 25 units a second a unit is a picture, and it moves.
  place.Reset();
  place.Added(true, 0, 0, 1001, 0);
  EXPECT_EQ(place.Place(1002, true, true, false, 60000, 1001), 0);
  EXPECT_EQ(place.Place(998, true, true, false, 60000, 1001), 3);
  place.Reset();
  place.Added(true, 0, 0, 1, 0);
  EXPECT_EQ(place.Place(2, true, true, false, 25, 1), -1);
}
