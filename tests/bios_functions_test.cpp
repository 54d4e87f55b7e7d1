// The BIOS function bodies, run natively from an executable copy of each
// built image (the test process is itself an ARM CPU) and compared with
// plain C++ answers: division, square root, CRC-16, the copies, bit
// unpacking, and every decompressor on streams from our own encoders.
#include <gtest/gtest.h>

#include "bios_image.h"
#include "guest_compression.h"
#include "nds_builder.h"

#include <cmath>
#include <random>

namespace {

// Runs each test once per CPU, with the image number (9 or 7) as parameter. A failed load or map
// is fatal in SetUp, so gtest then skips the test body instead of calling into an image that isn't
// there.
class BiosFunctions : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    ASSERT_EQ(bios_image_load(GetParam(), &bios), 0);
    ASSERT_EQ(bios_image_map(&bios), 0);
  }
  void TearDown() override { bios_image_unmap(&bios); }

  // Returns the registers as the routine leaves them, so a test can check r1 and r3 as well as r0.
  // Arguments left out go in as zero.
  bios_registers_struct call(const char *name, u32 r0, u32 r1 = 0, u32 r2 = 0, u32 r3 = 0) {
    return bios_image_call(&bios, name, {r0, r1, r2, r3});
  }
  // The cast to 32 bits loses nothing only where pointers are 32 bits wide, as the BIOS code
  // expects them to be.
  template <typename T> u32 address(T *pointer) {
    return u32(reinterpret_cast<uintptr_t>(pointer));
  }
  bios_image_struct bios;
};

TEST_P(BiosFunctions, DivMatchesCppDivision) {
  // Covers the sign combinations, a zero numerator, a numerator smaller than the denominator and
  // both ends of the s32 range.
  const s32 cases[][2] = {{-1234, 10}, {1234, -10}, {-1234, -10}, {7, 7}, {0, 5},
                          {0x7FFFFFFF, 1}, {s32(0x80000000), 2}, {s32(0x80000000), -1},
                          {1, 0x7FFFFFFF}, {-7, 2}, {100000, 7}};
  // The fixed seed repeats the same cases on each run, so a failure can be reproduced.
  std::mt19937 random(9);
  std::vector<std::pair<s32, s32>> all;
  for (auto &c : cases)
    all.push_back({c[0], c[1]});
  for (int i = 0; i < 200; i++) {
    // The shift of 0 to 30 spreads the denominators over large and small magnitudes and keeps
    // their sign; a shift of 30 leaves just -2 to 1.
    s32 denominator = s32(random()) >> (random() % 31);
    // A zero denominator becomes 3, because the C++ division used as reference below is undefined
    // for it. Division by zero has its own test.
    all.push_back({s32(random()), denominator ? denominator : 3});
  }
  for (auto [numerator, denominator] : all) {
    bios_registers_struct out = call("bios_div", numerator, denominator);
    s64 quotient = s64(numerator) / denominator;  // 64-bit: -2^31 / -1 fits
    s64 remainder = s64(numerator) % denominator;
    // The cast cuts the 64-bit quotient to the register's width: for -2^31 / -1 it is 2^31, which
    // r0 holds as 80000000h.
    EXPECT_EQ(out.r0, u32(quotient)) << numerator << " / " << denominator;
    EXPECT_EQ(out.r1, u32(remainder)) << numerator << " / " << denominator;
    // r3 holds the quotient's magnitude. For -1234 / 10 the three registers are r0 = -123, r1 = -4
    // (the remainder takes the numerator's sign) and r3 = 123.
    EXPECT_EQ(out.r3, u32(std::llabs(quotient))) << numerator << " / " << denominator;
  }
}

TEST_P(BiosFunctions, DivByZeroGivesTheDividerAnswerInsteadOfHanging) {
  // With a zero denominator the quotient is 1 with the sign opposite to the numerator's, and the
  // remainder is the numerator itself: 5 / 0 gives -1 and 5, -5 / 0 gives 1 and -5.
  bios_registers_struct out = call("bios_div", 5, 0);
  EXPECT_EQ(s32(out.r0), -1);
  EXPECT_EQ(out.r1, 5u);
  out = call("bios_div", u32(-5), 0);
  EXPECT_EQ(s32(out.r0), 1);
  EXPECT_EQ(s32(out.r1), -5);
}

TEST_P(BiosFunctions, SqrtIsTheIntegerRoot) {
  // 143 and 144 lie on both sides of a perfect square. FFFE0001h is 65535 squared, the largest
  // square in 32 bits, so FFFE0000h just below it must give 65534.
  std::vector<u32> values = {0, 1, 2, 3, 4, 143, 144, 0x80000000u, 0xFFFFFFFFu, 0xFFFE0001u,
                             0xFFFE0000u};
  std::mt19937 random(7);
  for (int i = 0; i < 300; i++)
    values.push_back(random() >> (random() % 32));
  for (u32 value : values) {
    // The floating-point root is just a first guess; the two loops move it to the exact floor.
    // Their products need 64 bits: for FFFFFFFFh the second loop tests 65536 * 65536, which would
    // wrap to 0 in 32 bits and keep the loop going.
    u32 root = u32(std::sqrt(double(value)));
    while (u64(root) * root > value) root--;
    while (u64(root + 1) * (root + 1) <= value) root++;
    EXPECT_EQ(call("bios_sqrt", value).r0, root) << value;
  }
}

TEST_P(BiosFunctions, Crc16MatchesByteWiseCrcAndReportsLastHalfword) {
  std::mt19937 random(5);
  std::vector<u8> data(1000);
  for (u8 &byte : data) byte = random();
  // The lengths are even because the routine takes whole halfwords. 15Eh is the number of card
  // header bytes that precede the stored header CRC.
  for (u32 length : {0u, 2u, 8u, 0x15Eu, 1000u}) {
    // r3 goes in as ABCDh, so a routine that leaves it alone doesn't pass the last-halfword check
    // by returning zero or an old result.
    bios_registers_struct out = call("bios_get_crc16", 0xFFFF, address(data.data()), length, 0xABCD);
    EXPECT_EQ(out.r0, nds_crc16(data.data(), length, 0xFFFF)) << length;
    // With length 0 no halfword is read, and length - 2 would wrap to a huge index.
    if (length) {
      EXPECT_EQ(out.r3, u32(data[length - 2] | (data[length - 1] << 8))) << length;
    }
  }
  const char *check = "123456789";  // odd: the last byte is not taken
  // A fixed answer that doesn't depend on nds_crc16: the CRC of the eight digits 12345678 with
  // start value FFFFh.
  EXPECT_EQ(call("bios_get_crc16", 0xFFFF, address(check), 8).r0, 0x37DDu);
}

TEST_P(BiosFunctions, CpuSetCopiesAndFillsHalfwordsAndWords) {
  alignas(4) u16 source[40];
  for (int i = 0; i < 40; i++) source[i] = 0x1100 + i;
  // The low bits of control count units, bit 24 repeats the first unit instead of copying, and bit
  // 26 selects words instead of halfwords. So 7 | (1 << 26) copies 7 words, or 28 bytes, and a
  // count of 0 must write nothing.
  struct case_struct { u32 control; u32 bytes; bool fill; u32 unit; } cases[] = {
      {5, 10, false, 2}, {3 | (1 << 24), 6, true, 2}, {7 | (1 << 26), 28, false, 4},
      {9 | (1 << 26) | (1 << 24), 36, true, 4}, {0, 0, false, 2}};
  for (const case_struct &c : cases) {
    alignas(4) u8 dest[96];
    // AAh occurs in none of the source bytes, so a byte that was not written shows up, as does one
    // written past the end.
    memset(dest, 0xAA, sizeof(dest));
    call("bios_cpu_set", address(source), address(dest), c.control);
    for (u32 i = 0; i < c.bytes; i++) {
      // A fill repeats the first unit: with 4-byte units, byte 5 of the destination must equal
      // source byte 1.
      u8 want = c.fill ? reinterpret_cast<u8 *>(source)[i % c.unit] : reinterpret_cast<u8 *>(source)[i];
      ASSERT_EQ(dest[i], want) << "control " << c.control << " byte " << i;
    }
    EXPECT_EQ(dest[c.bytes], 0xAA) << "control " << c.control;
  }
}

TEST_P(BiosFunctions, CpuFastSetHandlesAnyWordCount) {
  alignas(4) u32 source[64];
  for (int i = 0; i < 64; i++) source[i] = 0x01010101u * i + 0x10000000u;
  // 1, 7 and 13 are not multiples of eight. The routine must write exactly that many words and not
  // round up to a block of eight, which the guard word after the last one checks.
  for (u32 count : {0u, 1u, 7u, 8u, 13u, 40u}) {
    for (bool fill : {false, true}) {
      alignas(4) u32 dest[66];
      for (u32 &word : dest) word = 0xAAAAAAAAu;
      // Starting at the fourth word makes a fill or copy that uses the wrong source address
      // visible, since the source words all differ.
      call("bios_cpu_fast_set", address(source + 3), address(dest), count | (fill ? 1u << 24 : 0));
      for (u32 i = 0; i < count; i++)
        ASSERT_EQ(dest[i], fill ? source[3] : source[3 + i]) << count << " " << fill << " " << i;
      EXPECT_EQ(dest[count], 0xAAAAAAAAu) << count;
    }
  }
}

// Takes units from the low bits of each byte upward and packs them into words in the same order.
// The offset is added to nonzero units, and to zero units too if its bit 31 is set. Byte 20h
// widened from 4 to 8 bits with offset 1 gives 00h, 03h; with offset 80000001h it gives 01h, 03h.
u32 reference_unpack(const std::vector<u8> &source, u32 source_bits, u32 dest_bits, u32 offset,
                     std::vector<u32> *out) {
  u64 word = 0;
  u32 filled = 0;
  for (u8 byte : source) {
    for (u32 bit = 0; bit < 8; bit += source_bits) {
      u32 unit = (byte >> bit) & ((1u << source_bits) - 1);
      if (unit || (offset & 0x80000000u))
        unit += offset & 0x7FFFFFFF;
      word |= u64(unit) << filled;
      filled += dest_bits;
      // A word is stored when its 32 bits are full. The 16 source bytes fill whole words for each
      // width pair in the test, so no part is left over.
      if (filled == 32) {
        out->push_back(u32(word));
        word = 0;
        filled = 0;
      }
    }
  }
  return out->size();
}

TEST_P(BiosFunctions, BitUnpackWidensUnitsWithOffset) {
  std::mt19937 random(3);
  std::vector<u8> source(16);
  for (u8 &byte : source) byte = random();
  const u32 widths[][2] = {{1, 4}, {1, 8}, {2, 8}, {4, 8}, {4, 16}, {8, 32}, {1, 32}, {2, 4}};
  for (auto &w : widths) {
    for (u32 offset : {0u, 1u, 0x80000001u}) {
      // Adding 1 to the largest unit can take one bit more than the unit has. Widening 8 bits to 8
      // would overflow, as 255 + 1 needs nine bits.
      if (w[0] + 1 > w[1] && offset) continue;  // offset must fit the destination
      std::vector<u32> want;
      reference_unpack(source, w[0], w[1], offset, &want);
      std::vector<u32> got(want.size() + 1, 0xAAAAAAAAu);
      // The parameter block the routine reads: source length in bytes as a halfword, source width,
      // destination width, then the offset as a little-endian word.
      alignas(4) u8 info[8] = {u8(source.size()), 0, u8(w[0]), u8(w[1]), u8(offset),
                               u8(offset >> 8), u8(offset >> 16), u8(offset >> 24)};
      call("bios_bit_unpack", address(source.data()), address(got.data()), address(info));
      for (size_t i = 0; i < want.size(); i++)
        ASSERT_EQ(got[i], want[i]) << w[0] << "->" << w[1] << " offset " << offset << " word " << i;
      EXPECT_EQ(got[want.size()], 0xAAAAAAAAu);
    }
  }
}

// Inputs shared by the decompressor tests. Their sizes include 1, 7 and 513, so the odd ends of
// halfword and word writers are covered too.
std::vector<std::vector<u8>> sample_data() {
  std::mt19937 random(11);
  std::vector<std::vector<u8>> samples;
  samples.push_back({'A'});
  samples.push_back(std::vector<u8>(7, 'A'));                       // distance-1 run, odd size
  std::vector<u8> text;
  // A few words repeated in random order give LZ77 many matches at varying distances.
  const char *words[] = {"kelvash ", "guest ", "bios ", "tile ", "sprite "};
  for (int i = 0; i < 300; i++) {
    const char *word = words[random() % 5];
    text.insert(text.end(), word, word + strlen(word));
  }
  samples.push_back(text);
  std::vector<u8> runs;
  // Runs of 1 to 140 bytes include ones too short to be worth a run packet and ones longer than
  // the 130 bytes a single packet can hold.
  for (int i = 0; i < 60; i++)
    runs.insert(runs.end(), 1 + random() % 140, u8(random() % 4));
  samples.push_back(runs);
  std::vector<u8> noise(513);
  // Values below 16 leave the high nibble zero, so with 4-bit Huffman units at least half of the
  // symbols are the same.
  for (u8 &byte : noise) byte = random() % 16;
  samples.push_back(noise);
  return samples;
}

struct callback_state_struct {
  int opens, closes;
};
// Global because the BIOS calls the callbacks as plain functions, with no test object to count in.
// A test that reads the counts must clear them first.
callback_state_struct callback_state;

// Returns the stream's first four bytes, the header with the data size in its upper 24 bits. The
// samples are small enough to keep the value positive; a negative one means an error.
s32 open_memory(const u8 *source, void *, u32) {
  callback_state.opens++;
  return s32(source[0] | (source[1] << 8) | (source[2] << 16) | (u32(source[3]) << 24));
}
s32 close_memory(const u8 *) { callback_state.closes++; return 0; }
s32 close_refusing(const u8 *) { return -3; }
s32 open_refusing(const u8 *, void *, u32) { return -9; }
u8 get8_memory(const u8 *source) { return *source; }
u16 get16_memory(const u8 *source) { return source[0] | (source[1] << 8); }
u32 get32_memory(const u8 *source) {
  return source[0] | (source[1] << 8) | (source[2] << 16) | (u32(source[3]) << 24);
}

// The BIOS finds the callbacks by position in this table of 32-bit addresses, so the order of the
// fields must not change.
struct callbacks_struct {
  u32 open, close, get8, get16, get32;
};

// Without close the entry is zero, and the decompressor has to finish without calling it.
callbacks_struct memory_callbacks(bool with_close) {
  return {u32(reinterpret_cast<uintptr_t>(open_memory)),
          with_close ? u32(reinterpret_cast<uintptr_t>(close_memory)) : 0,
          u32(reinterpret_cast<uintptr_t>(get8_memory)),
          u32(reinterpret_cast<uintptr_t>(get16_memory)),
          u32(reinterpret_cast<uintptr_t>(get32_memory))};
}

TEST_P(BiosFunctions, Lz77RoundTripsThroughBothVariants) {
  for (const std::vector<u8> &data : sample_data()) {
    std::vector<u8> stream = guest_lz77_compress(data);
    ASSERT_EQ(guest_lz77_decompress(stream), data);  // the encoder against our reference
    // Eight spare bytes of EEh after the data show whether the routine writes past the end.
    std::vector<u8> out(data.size() + 8, 0xEE);
    call("bios_lz77_wram", address(stream.data()), address(out.data()));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin())) << data.size();
    EXPECT_EQ(out[data.size()], 0xEE);

    alignas(4) std::vector<u8> vram(data.size() + 8, 0xEE);
    callbacks_struct callbacks = memory_callbacks(true);
    // Cleared for each sample, so the counts below belong to one call.
    callback_state = {};
    bios_registers_struct result = call("bios_lz77_callback_vram", address(stream.data()),
                                        address(vram.data()), 0x1234, address(&callbacks));
    EXPECT_EQ(result.r0, data.size());
    EXPECT_EQ(callback_state.opens, 1);
    EXPECT_EQ(callback_state.closes, 1);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), vram.begin())) << data.size();
    // This variant writes halfwords, so an odd size may touch one padding byte. With 7 bytes of
    // data, index 8 is the first that must stay EEh.
    EXPECT_EQ(vram[data.size() + (data.size() & 1)], 0xEE) << "wrote past the odd end";
  }
}

TEST_P(BiosFunctions, RleRoundTripsThroughBothVariants) {
  for (const std::vector<u8> &data : sample_data()) {
    std::vector<u8> stream = guest_rle_compress(data);
    ASSERT_EQ(guest_rle_decompress(stream), data);
    std::vector<u8> out(data.size() + 8, 0xEE);
    call("bios_rle_wram", address(stream.data()), address(out.data()));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin())) << data.size();
    EXPECT_EQ(out[data.size()], 0xEE);

    std::vector<u8> vram(data.size() + 8, 0xEE);
    // No close callback here, so this call also covers the zero entry.
    callbacks_struct callbacks = memory_callbacks(false);
    bios_registers_struct result = call("bios_rle_callback_vram", address(stream.data()),
                                        address(vram.data()), 0, address(&callbacks));
    EXPECT_EQ(result.r0, data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), vram.begin())) << data.size();
  }
}

TEST_P(BiosFunctions, HuffmanRoundTripsWithFourAndEightBitUnits) {
  for (const std::vector<u8> &data : sample_data()) {
    for (u32 bits : {4u, 8u}) {
      std::vector<u8> stream = guest_huffman_compress(data, bits);
      ASSERT_FALSE(stream.empty()) << data.size();
      // Buffer for the Huffman tree. Its size byte allows at most (255 + 1) * 2 = 200h bytes.
      alignas(4) u8 tree[0x200];
      // The output is written in whole words, so the buffer is rounded up with room to spare: 7
      // bytes of data get 7 / 4 + 4 = 5 words.
      std::vector<u32> out(data.size() / 4 + 4, 0xEEEEEEEEu);
      callbacks_struct callbacks = memory_callbacks(true);
      bios_registers_struct result = call("bios_huffman_callback", address(stream.data()),
                                          address(out.data()), address(tree), address(&callbacks));
      EXPECT_EQ(result.r0, data.size());
      const u8 *bytes = reinterpret_cast<const u8 *>(out.data());
      EXPECT_TRUE(std::equal(data.begin(), data.end(), bytes)) << data.size() << " " << bits;
    }
  }
}

TEST_P(BiosFunctions, CallbackErrorsAreReturned) {
  std::vector<u8> stream = guest_lz77_compress(std::vector<u8>(10, 'x'));
  std::vector<u8> out(16);
  callbacks_struct refusing = memory_callbacks(false);
  refusing.open = u32(reinterpret_cast<uintptr_t>(open_refusing));
  // The negative result of open must come back in r0 in place of the size.
  EXPECT_EQ(s32(call("bios_lz77_callback_vram", address(stream.data()), address(out.data()), 0,
                     address(&refusing)).r0), -9);
  // Here open succeeds, so the error has to come from close. The two codes differ, which shows
  // whose result was returned.
  callbacks_struct failing_close = memory_callbacks(false);
  failing_close.close = u32(reinterpret_cast<uintptr_t>(close_refusing));
  EXPECT_EQ(s32(call("bios_rle_callback_vram", address(stream.data()), address(out.data()), 0,
                     address(&failing_close)).r0), -3);
}

// Names the two runs of each test by CPU, with the suffix Arm9 or Arm7.
INSTANTIATE_TEST_SUITE_P(BothCpus, BiosFunctions, ::testing::Values(9, 7),
                         [](const auto &info) { return "Arm" + std::to_string(info.param); });

// Runs on the ARM9 image alone, so it loads, maps and unmaps by hand instead of using the fixture.
TEST(BiosFunctionsArm9, DiffUnfiltersUndoTheFilter) {
  bios_image_struct bios;
  ASSERT_EQ(bios_image_load(9, &bios), 0);
  ASSERT_EQ(bios_image_map(&bios), 0);
  std::mt19937 random(2);
  // An even size, so that the 16-bit filter gets whole units.
  std::vector<u8> data(202);
  for (u8 &byte : data) byte = random();
  for (u32 unit : {1u, 2u}) {
    std::vector<u8> stream = guest_diff_filter(data, unit);
    alignas(4) u8 out[210];
    memset(out, 0xEE, sizeof(out));
    bios_image_call(&bios, unit == 1 ? "bios_diff8_unfilter" : "bios_diff16_unfilter",
                    {u32(reinterpret_cast<uintptr_t>(stream.data())),
                     u32(reinterpret_cast<uintptr_t>(out)), 0, 0});
    EXPECT_EQ(memcmp(out, data.data(), data.size()), 0) << unit;
    EXPECT_EQ(out[data.size()], 0xEE) << unit;
  }
  bios_image_unmap(&bios);
}

// Compares each getter with the bytes at the table's symbol, at both ends and in between. Sine and
// pitch entries are halfwords, volume entries single bytes, hence the different index scaling.
TEST(BiosFunctionsArm7, TableGettersReadTheirTables) {
  bios_image_struct bios;
  ASSERT_EQ(bios_image_load(7, &bios), 0);
  ASSERT_EQ(bios_image_map(&bios), 0);
  u32 sine = bios_image_symbol(&bios, "bios_sine_table");
  u32 pitch = bios_image_symbol(&bios, "bios_pitch_table");
  u32 volume = bios_image_symbol(&bios, "bios_volume_table");
  for (u32 i : {0u, 1u, 32u, 63u})
    EXPECT_EQ(bios_image_call(&bios, "bios_get_sine_table", {i, 0, 0, 0}).r0,
              u32(nds_read16(bios.image.data(), sine + 2 * i)));
  for (u32 i : {0u, 384u, 767u})
    EXPECT_EQ(bios_image_call(&bios, "bios_get_pitch_table", {i, 0, 0, 0}).r0,
              u32(nds_read16(bios.image.data(), pitch + 2 * i)));
  for (u32 i : {0u, 400u, 723u})
    EXPECT_EQ(bios_image_call(&bios, "bios_get_volume_table", {i, 0, 0, 0}).r0,
              u32(bios.image[volume + i]));
  bios_image_unmap(&bios);
}

}  // namespace
