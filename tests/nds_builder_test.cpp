// The .nds images we write: fixtures from the builder and every guest
// program of the build. Checksums are recomputed here with the console's
// table-driven formulation of CRC-16, independent of the builder's own.
#include <gtest/gtest.h>

#include "nds_builder.h"

#include <dirent.h>
#include <string>

namespace {

// GetCRC16 as the console documents it: eight shifted constants per byte.
u16 documented_crc16(const u8 *data, size_t size) {
  // A constant applied at step j is moved up by 7 - j bits because that many right shifts still
  // follow for this byte, which bring it back to its own place. The sum therefore needs more than
  // 16 bits on the way: 0xC0C1 << 7 takes 23.
  static const u32 values[8] = {0xC0C1, 0xC181, 0xC301, 0xC601, 0xCC01, 0xD801, 0xF001, 0xA001};
  u32 crc = 0xFFFF;
  for (size_t i = 0; i < size; i++) {
    crc ^= data[i];
    for (int j = 0; j < 8; j++) {
      // The low bit has to be read before the shift discards it.
      bool carry = crc & 1;
      crc >>= 1;
      if (carry)
        crc ^= values[j] << (7 - j);
    }
  }
  return crc & 0xFFFF;
}

// Returns an empty vector when the file cannot be opened, so a caller that needs the file has to
// check for emptiness.
std::vector<u8> read_file(const std::string &path) {
  std::vector<u8> data;
  FILE *file = fopen(path.c_str(), "rb");
  if (!file)
    return data;
  u8 buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof(buffer), file)) > 0)
    data.insert(data.end(), buffer, buffer + got);
  fclose(file);
  return data;
}

// A failed ASSERT leaves only this helper; the calling test goes on. The size checks come before
// the reads they protect.
void expect_checksums(const std::vector<u8> &image, const std::string &what) {
  ASSERT_GE(image.size(), 0x200u) << what;
  EXPECT_EQ(documented_crc16(&image[0xC0], 0x9C), nds_read16(image.data(), 0x15C)) << what;
  // Covers everything before offset 0x15E, including the logo checksum stored at 0x15C, so a
  // changed logo disturbs this checksum as well.
  EXPECT_EQ(documented_crc16(&image[0], 0x15E), nds_read16(image.data(), 0x15E)) << what;
  u32 banner = nds_read32(image.data(), 0x68);
  ASSERT_NE(banner, 0u) << what;
  ASSERT_LE(banner + 0xA00, image.size()) << what;
  // The range starts after the banner's 0x20-byte head and ends at 0x840, taking in icon, palette
  // and titles but not the padding behind them.
  EXPECT_EQ(documented_crc16(&image[banner + 0x20], 0x820), nds_read16(image.data(), banner + 2))
      << what;
}

// The sizes 1000 and 301 are not multiples of 0x200, so the builder has to pad, and the different
// fill bytes tell the two binaries apart in the image. Tests change one field of a fresh copy.
nds_builder_struct fixture() {
  nds_builder_struct builder;
  nds_builder_init(&builder);
  builder.title = "FIXTURE";
  builder.game_code = "KVFX";
  builder.arm9.data.assign(1000, 0x99);
  builder.arm9.load_address = 0x02004000;
  builder.arm9.entry_address = 0x02004100;
  builder.arm7.data.assign(301, 0x77);
  builder.arm7.load_address = 0x037F8000;
  builder.arm7.entry_address = 0x037F8001;  // Thumb entry
  builder.banner_title = "Fixture\nKelvash";
  // Since 7 is odd, any 16 neighbouring pixels take all 16 values (0, 7, 14, 5 and so on), so
  // swapped halves of a byte would show.
  for (int i = 0; i < 32 * 32; i++)
    builder.icon_pixels[i] = (i * 7) % 16;
  return builder;
}

TEST(NdsBuilder, WritesHeaderFieldsBinariesAndChecksums) {
  nds_builder_struct builder = fixture();
  std::vector<u8> image;
  ASSERT_EQ(nds_builder_build(&builder, &image), 0);
  const u8 *h = image.data();
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(h), 7), "FIXTURE");
  EXPECT_EQ(h[7], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(h + 0x0C), 4), "KVFX");
  u32 arm9 = nds_read32(h, 0x20), arm7 = nds_read32(h, 0x30);
  EXPECT_EQ(arm9, 0x8000u);
  EXPECT_EQ(nds_read32(h, 0x24), 0x02004100u);
  EXPECT_EQ(nds_read32(h, 0x28), 0x02004000u);
  EXPECT_EQ(nds_read32(h, 0x2C), 1000u);
  // The ARM7 binary starts on a 0x200 boundary behind the ARM9 one, which ends at 0x8000 + 1000 =
  // 0x83E8, so 0x8400 is the first place it can go.
  EXPECT_EQ(arm7 % 0x200, 0u);
  EXPECT_GE(arm7, arm9 + 1000);
  // The odd address has to survive unchanged, because its low bit selects Thumb state at entry.
  EXPECT_EQ(nds_read32(h, 0x34), 0x037F8001u);
  EXPECT_EQ(nds_read32(h, 0x38), 0x037F8000u);
  EXPECT_EQ(nds_read32(h, 0x3C), 301u);
  EXPECT_EQ(image[arm9], 0x99);
  EXPECT_EQ(image[arm9 + 999], 0x99);
  EXPECT_EQ(image[arm7 + 300], 0x77);
  EXPECT_EQ(nds_read32(h, 0x80), image.size());
  // The capacity byte is a shift count: the card holds 0x20000 << n bytes.
  EXPECT_GE(0x20000u << h[0x14], image.size());
  EXPECT_EQ(h[0x14], 0);  // 128 KB, the smallest card, holds it
  expect_checksums(image, "fixture");
  char message[256];
  EXPECT_EQ(nds_header_check(image.data(), image.size(), message), 0) << message;
}

TEST(NdsBuilder, CardCapacityIsTheSmallestThatHoldsTheImage) {
  // The second size leaves 0xC00 bytes below 128 KB: 0x200 for the padded 301-byte ARM7 binary and
  // 0xA00 for the banner. 0x20000 goes past 128 KB once the 0x8000 bytes before the ARM9 binary
  // are added, and 0x60000 goes past 256 KB, so it needs 512 KB.
  const struct { u32 arm9_size; u8 capacity; } cases[] = {
      {0x100, 0}, {0x20000 - 0x8000 - 0xC00, 0}, {0x20000, 1}, {0x60000, 2}};
  for (const auto &c : cases) {
    nds_builder_struct builder = fixture();
    builder.arm9.data.assign(c.arm9_size, 1);
    // The fixture enters 0x100 bytes after the load address, which is just past the end of the
    // smallest binary here.
    builder.arm9.entry_address = builder.arm9.load_address;
    std::vector<u8> image;
    ASSERT_EQ(nds_builder_build(&builder, &image), 0);
    EXPECT_EQ(image[0x14], c.capacity) << c.arm9_size;
    EXPECT_LE(image.size(), 0x20000u << image[0x14]);
  }
}

TEST(NdsBuilder, LogoIsOursNotTheConsoleMakers) {
  u8 logo[NDS_LOGO_SIZE];
  nds_builder_logo(logo);
  // 0xCF56 is the checksum every licensed card carries for the maker's logo.
  EXPECT_NE(documented_crc16(logo, NDS_LOGO_SIZE), 0xCF56);
}

TEST(NdsBuilder, BannerHoldsIconTilesPaletteAndTitle) {
  nds_builder_struct builder = fixture();
  std::vector<u8> image;
  ASSERT_EQ(nds_builder_build(&builder, &image), 0);
  u32 banner = nds_read32(image.data(), 0x68);
  EXPECT_EQ(nds_read16(image.data(), banner), 1);
  // Reassemble the 4x4 tiles into linear rows and compare with the input.
  for (u32 y = 0; y < 32; y++) {
    for (u32 x = 0; x < 32; x++) {
      // Tiles are 8x8 pixels, four to a row, with 32 bytes each at two pixels per byte. For x =
      // 13, y = 9 this is tile 5, byte 5 * 32 + 4 + 2 = 166 of the icon, and the high half,
      // because the left pixel of a pair is in the low half.
      u32 tile = (y / 8) * 4 + x / 8;
      u8 byte = image[banner + 0x20 + tile * 32 + (y % 8) * 4 + (x % 8) / 2];
      u8 pixel = (x & 1) ? byte >> 4 : byte & 0xF;
      ASSERT_EQ(pixel, builder.icon_pixels[y * 32 + x]) << x << "," << y;
    }
  }
  EXPECT_EQ(nds_read16(image.data(), banner + 0x222), builder.icon_palette[1]);
  std::string title;
  // Titles are 16-bit characters ended by a zero, in slots of 0x100 bytes: 0x240 is the first slot
  // and 0x340 the second.
  for (u32 i = 0; nds_read16(image.data(), banner + 0x340 + 2 * i); i++)
    title += char(nds_read16(image.data(), banner + 0x340 + 2 * i));
  EXPECT_EQ(title, "Fixture\nKelvash");
  EXPECT_EQ(nds_read16(image.data(), banner + 0x240), 'F');  // every language
  EXPECT_EQ(image[banner + 0x840], 0xFF);                     // version 1 padding
}

TEST(NdsBuilder, RefusesFieldsThatDoNotFit) {
  std::vector<u8> image;
  nds_builder_struct builder = fixture();
  // Thirteen characters, while the game code at 0x0C leaves the title only twelve bytes.
  builder.title = "THIRTEEN CHAR";
  EXPECT_EQ(nds_builder_build(&builder, &image), -1);
  builder = fixture();
  builder.arm7.load_address = 0x0380F000;  // runs into the BIOS area at the top
  builder.arm7.data.assign(0x1000, 0);
  EXPECT_EQ(nds_builder_build(&builder, &image), -1);
  builder = fixture();
  // This address is video memory, not main RAM.
  builder.arm9.load_address = 0x06000000;
  EXPECT_EQ(nds_builder_build(&builder, &image), -1);
}

TEST(NdsBuilder, HeaderCheckCatchesDamage) {
  nds_builder_struct builder = fixture();
  std::vector<u8> image;
  ASSERT_EQ(nds_builder_build(&builder, &image), 0);
  char message[256];
  struct damage_struct { u32 offset; const char *reason; } damages[] = {
      {0x00, "header checksum"}, {0xC5, "logo checksum"}, {0x2C, "header checksum"}};
  // Byte 0xC5 lies in the logo and so breaks both checksums, yet the message has to name the logo.
  // Offset 0x2C is the ARM9 size, which only the header checksum protects.
  for (const damage_struct &damage : damages) {
    std::vector<u8> broken = image;
    broken[damage.offset] ^= 0x40;
    EXPECT_EQ(nds_header_check(broken.data(), broken.size(), message), -1);
    EXPECT_NE(std::string(message).find(damage.reason), std::string::npos) << message;
  }
  // One byte less than the 0x200 the header check needs. In the next case the header is whole, but
  // the ARM9 binary, which runs to 0x83E8, is not.
  EXPECT_EQ(nds_header_check(image.data(), 0x1FF, message), -1);
  EXPECT_EQ(nds_header_check(image.data(), 0x8100, message), -1);  // ARM9 binary cut off
}

TEST(GuestImages, EveryBuiltProgramHasAValidHeader) {
  std::string directory = std::string(KELVASH_BINARY_DIR) + "/guest";
  // A fixed list, so a new guest program is checked only once its name is added here.
  const char *programs[] = {"arm9_sieve_crc", "arm7_sieve_crc", "thumb", "vblank_irq",
                            "bios_calls", "soft_reset", "demo"};
  for (const char *program : programs) {
    std::string path = directory + "/" + program + ".nds";
    std::vector<u8> image = read_file(path);
    ASSERT_FALSE(image.empty()) << path;
    expect_checksums(image, program);
    char message[256];
    EXPECT_EQ(nds_header_check(image.data(), image.size(), message), 0) << program << ": " << message;
    EXPECT_EQ(nds_read32(image.data(), 0x28), 0x02000000u) << program;
    EXPECT_EQ(nds_read32(image.data(), 0x24), 0x02000000u) << program;
    EXPECT_EQ(nds_read32(image.data(), 0x38), 0x03800000u) << program;
    // The ARM9 binary in the image is the one the guest build produced.
    std::string arm9_name = std::string(program) == "arm7_sieve_crc" ? "idle_arm9"
                            : std::string(program) == "arm9_sieve_crc" ? "sieve_crc_arm9"
                            : std::string(program) == "thumb" ? "thumb_arm9"
                            : std::string(program) + "_arm9";
    std::vector<u8> arm9 = read_file(directory + "/" + arm9_name + ".bin");
    // The sizes have to agree before memcmp reads that many bytes from both buffers.
    ASSERT_EQ(nds_read32(image.data(), 0x2C), arm9.size()) << program;
    EXPECT_EQ(memcmp(&image[nds_read32(image.data(), 0x20)], arm9.data(), arm9.size()), 0)
        << program;
  }
}

}  // namespace
