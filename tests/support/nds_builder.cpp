// Game image layout: header at 0, ARM9 binary at 0x8000 (past the range
// where a card would keep its encrypted secure area), ARM7 binary and banner
// each on the next 0x200 boundary.
#include "nds_builder.h"

namespace {

// Stores the low byte first; the vector must already reach past offset + 1, as nothing here grows
// it.
void put16(std::vector<u8> &out, u32 offset, u16 value) {
  out[offset] = value & 0xFF;
  out[offset + 1] = value >> 8;
}

void put32(std::vector<u8> &out, u32 offset, u32 value) {
  for (int i = 0; i < 4; i++)
    out[offset + i] = (value >> (8 * i)) & 0xFF;
}

// The alignment must be a power of two for the mask to work: 0x8301 with 0x200 gives 0x8400, and
// an exact multiple stays as it is.
u32 align_up(u32 value, u32 alignment) {
  return (value + alignment - 1) & ~(alignment - 1);
}

// Loadable destinations of a program binary.
bool ram_range_ok(u32 start, u32 size, bool arm7) {
  // The sum is taken in 64 bits so that a start near the top of the address space cannot wrap
  // round to a small end.
  u64 end = u64(start) + size;
  if (start >= 0x02000000 && end <= 0x023BFE00)
    return true;
  // This second range is open to the ARM7 binary alone; the first one serves both CPUs.
  return arm7 && start >= 0x037F8000 && end <= 0x0380FE00;
}

// Expects NDS_BANNER_SIZE zeroed bytes at base, because the unused parts of the titles are left
// unwritten.
void put_banner(const nds_builder_struct *builder, std::vector<u8> &out,
                u32 base) {
  put16(out, base, 1);
  // Tiles of 8x8, four across, 32 bytes each, low nibble = left pixel.
  for (u32 y = 0; y < 32; y++) {
    for (u32 x = 0; x < 32; x += 2) {
      // Pixel (10, 9) lies in tile 1 * 4 + 1 = 5, second row, second byte: 5 * 32 + 4 + 1 = 165
      // bytes after the start of the tiles.
      u32 tile = (y / 8) * 4 + x / 8;
      u32 offset = base + 0x20 + tile * 32 + (y % 8) * 4 + (x % 8) / 2;
      out[offset] = (builder->icon_pixels[y * 32 + x] & 0xF) |
                    ((builder->icon_pixels[y * 32 + x + 1] & 0xF) << 4);
    }
  }
  // The palette follows directly on the 16 tiles: 0x20 + 16 * 32 = 0x220.
  for (u32 i = 0; i < 16; i++)
    put16(out, base + 0x220 + i * 2, builder->icon_palette[i] & 0x7FFF);
  // The same title fills six slots of 128 characters, which end exactly at NDS_BANNER_CRC_END. The
  // limit of 127 characters leaves a zero at the end of each slot.
  for (u32 language = 0; language < 6; language++) {
    u32 title = base + 0x240 + language * 0x100;
    for (size_t i = 0; i < builder->banner_title.size(); i++)
      put16(out, title + i * 2, u8(builder->banner_title[i]));
  }
  // These bytes lie beyond the checksummed range, so the checksum does not depend on them.
  for (u32 i = NDS_BANNER_CRC_END; i < NDS_BANNER_SIZE; i++)
    out[base + i] = 0xFF;
  put16(out, base + 2,
        nds_crc16(&out[base + 0x20], NDS_BANNER_CRC_END - 0x20, 0xFFFF));
}

bool text_fits(const std::string &text, size_t size, const char *what) {
  if (text.size() <= size)
    return true;
  printf("nds builder: %s \"%s\" is longer than %zu characters.\n", what,
         text.c_str(), size);
  return false;
}

}  // namespace

// Reads byte by byte, so offset needs no alignment; the caller must make sure both bytes exist.
u16 nds_read16(const u8 *data, u32 offset) {
  return data[offset] | (data[offset + 1] << 8);
}

u32 nds_read32(const u8 *data, u32 offset) {
  return nds_read16(data, offset) | (u32(nds_read16(data, offset + 2)) << 16);
}

// The crc argument is the running value, so data may be summed in pieces by passing each result
// on. From 0, the single byte 0x01 gives 0xC0C1.
u16 nds_crc16(const u8 *data, size_t size, u16 crc) {
  for (size_t i = 0; i < size; i++) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; bit++)
      crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

void nds_builder_logo(u8 *logo) {
  // A fixed pseudo-random fill: the slot must hold 156 bytes and a checksum
  // that matches them; its content means nothing to us.
  u32 state = 0x4B454C56;
  // The same bytes come out on each call. The top byte of the state is used because the low bits
  // of such a generator repeat after short periods.
  for (u32 i = 0; i < NDS_LOGO_SIZE; i++) {
    state = state * 1103515245 + 12345;
    logo[i] = state >> 24;
  }
}

void nds_builder_init(nds_builder_struct *builder) {
  builder->title = "KELVASH";
  builder->game_code = "####";
  builder->maker_code = "00";
  builder->unit_code = 0;
  builder->rom_version = 0;
  // Both programs start empty. nds_builder_build accepts that, but nds_header_check rejects it,
  // since no entry address lies inside a binary of length 0.
  builder->arm9 = {{}, 0x02000000, 0x02000000};
  builder->arm7 = {{}, 0x03800000, 0x03800000};
  builder->banner_title = "Kelvash guest program";
  // Our icon: a border in colour 1 around diagonal stripes in 2 and 3.
  for (u32 y = 0; y < 32; y++) {
    for (u32 x = 0; x < 32; x++) {
      bool border = x < 2 || y < 2 || x > 29 || y > 29;
      // Stripes change colour whenever x + y passes a multiple of 4: a sum of 4 to 7 gives colour
      // 3, 8 to 11 gives colour 2.
      builder->icon_pixels[y * 32 + x] = border ? 1 : 2 + ((x + y) / 4) % 2;
    }
  }
  const u16 palette[4] = {0x0000, 0x7C00, 0x03E0, 0x7FFF};
  for (u32 i = 0; i < 16; i++)
    builder->icon_palette[i] = i < 4 ? palette[i] : 0;
}

int nds_builder_build(const nds_builder_struct *builder, std::vector<u8> *image) {
  // The limits keep each memcpy below within its own header field and stop at the first text that
  // is too long.
  if (!text_fits(builder->title, 12, "title") ||
      !text_fits(builder->game_code, 4, "game code") ||
      !text_fits(builder->maker_code, 2, "maker code") ||
      !text_fits(builder->banner_title, 127, "banner title"))
    return -1;
  const nds_builder_binary_struct *bins[2] = {&builder->arm9, &builder->arm7};
  for (int i = 0; i < 2; i++) {
    if (!ram_range_ok(bins[i]->load_address, bins[i]->data.size(), i == 1)) {
      printf("nds builder: ARM%d binary (%zu bytes at %08x) does not fit in RAM.\n",
             i ? 7 : 9, bins[i]->data.size(), bins[i]->load_address);
      return -1;
    }
  }
  u32 arm9_offset = 0x8000;
  u32 arm7_offset = align_up(arm9_offset + builder->arm9.data.size(), 0x200);
  u32 banner_offset = align_up(arm7_offset + builder->arm7.data.size(), 0x200);
  u32 used_size = banner_offset + NDS_BANNER_SIZE;
  // Finds the smallest shift of 128 KiB that holds the image: 0x30000 used bytes give 1, for
  // 0x40000. The image itself is not padded to that size.
  u32 capacity = 0;
  while ((0x20000u << capacity) < used_size)
    capacity++;

  std::vector<u8> &out = *image;
  // Zeroing the whole image drops what the caller's vector held and pads short texts and the gaps
  // between the parts.
  out.assign(used_size, 0);
  memcpy(&out[0], builder->title.data(), builder->title.size());
  memcpy(&out[0x0C], builder->game_code.data(), builder->game_code.size());
  memcpy(&out[0x10], builder->maker_code.data(), builder->maker_code.size());
  out[0x12] = builder->unit_code;
  out[0x14] = capacity;
  out[0x1E] = builder->rom_version;
  u32 field = 0x20;
  u32 offsets[2] = {arm9_offset, arm7_offset};
  // Each CPU has a 16-byte record of file offset, entry address, load address and length, which
  // nds_header_check reads back in this order.
  for (int i = 0; i < 2; i++, field += 0x10) {
    put32(out, field, offsets[i]);
    put32(out, field + 4, bins[i]->entry_address);
    put32(out, field + 8, bins[i]->load_address);
    put32(out, field + 12, bins[i]->data.size());
    // An empty vector may hand out a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (!bins[i]->data.empty())
      memcpy(&out[offsets[i]], bins[i]->data.data(), bins[i]->data.size());
  }
  put32(out, 0x60, 0x00586000);  // card control for normal commands
  put32(out, 0x64, 0x001808F8);  // card control for encrypted commands
  put32(out, 0x68, banner_offset);
  put16(out, 0x6E, 0x051E);      // secure area delay: 10 ms
  put32(out, 0x80, used_size);
  put32(out, 0x84, 0x4000);
  nds_builder_logo(&out[NDS_LOGO_OFFSET]);
  put16(out, NDS_LOGO_CRC_OFFSET,
        nds_crc16(&out[NDS_LOGO_OFFSET], NDS_LOGO_SIZE, 0xFFFF));
  // The header checksum covers the logo and its checksum, so it has to come after both, and after
  // all the other fields before it.
  put16(out, NDS_HEADER_CRC_OFFSET, nds_crc16(&out[0], NDS_HEADER_CRC_OFFSET, 0xFFFF));
  put_banner(builder, out, banner_offset);
  return 0;
}

int nds_header_check(const u8 *image, size_t size, char *message) {
  // Must come first, because the fixed header offsets are read below without further bounds
  // checks.
  if (size < NDS_HEADER_SIZE) {
    snprintf(message, 256, "image of %zu bytes has no full header", size);
    return -1;
  }
  u16 logo_crc = nds_crc16(image + NDS_LOGO_OFFSET, NDS_LOGO_SIZE, 0xFFFF);
  if (logo_crc != nds_read16(image, NDS_LOGO_CRC_OFFSET)) {
    snprintf(message, 256, "logo checksum %04x, header says %04x", logo_crc,
             nds_read16(image, NDS_LOGO_CRC_OFFSET));
    return -1;
  }
  u16 header_crc = nds_crc16(image, NDS_HEADER_CRC_OFFSET, 0xFFFF);
  if (header_crc != nds_read16(image, NDS_HEADER_CRC_OFFSET)) {
    snprintf(message, 256, "header checksum %04x, header says %04x", header_crc,
             nds_read16(image, NDS_HEADER_CRC_OFFSET));
    return -1;
  }
  for (int i = 0; i < 2; i++) {
    u32 field = 0x20 + 0x10 * i;
    u32 offset = nds_read32(image, field);
    u32 entry = nds_read32(image, field + 4);
    u32 load = nds_read32(image, field + 8);
    u32 length = nds_read32(image, field + 12);
    // An offset inside the header is refused too, so a binary cannot overlap it.
    if (u64(offset) + length > size || offset < NDS_HEADER_SIZE) {
      snprintf(message, 256, "ARM%d binary %08x+%x lies outside the image", i ? 7 : 9,
               offset, length);
      return -1;
    }
    // Bit 0 of an entry address selects Thumb code and is masked off before the range test. The
    // RAM test runs first, so load + length cannot wrap here.
    if (!ram_range_ok(load, length, i == 1) || (entry & ~1u) < load || (entry & ~1u) >= load + length) {
      snprintf(message, 256, "ARM%d load %08x size %x entry %08x not loadable",
               i ? 7 : 9, load, length, entry);
      return -1;
    }
  }
  if ((0x20000ull << image[0x14]) < nds_read32(image, 0x80)) {
    snprintf(message, 256, "card capacity %d is below the used size %x", image[0x14],
             nds_read32(image, 0x80));
    return -1;
  }
  u32 banner = nds_read32(image, 0x68);
  // An offset of zero means the image has no banner, which is accepted.
  if (banner != 0) {
    if (u64(banner) + NDS_BANNER_CRC_END > size) {
      snprintf(message, 256, "banner at %x lies outside the image", banner);
      return -1;
    }
    u16 banner_crc = nds_crc16(image + banner + 0x20, NDS_BANNER_CRC_END - 0x20, 0xFFFF);
    if (banner_crc != nds_read16(image, banner + 2)) {
      snprintf(message, 256, "banner checksum %04x, banner says %04x", banner_crc,
               nds_read16(image, banner + 2));
      return -1;
    }
  }
  // Clears the caller's buffer so that an earlier reason does not outlive a successful check.
  message[0] = 0;
  return 0;
}
