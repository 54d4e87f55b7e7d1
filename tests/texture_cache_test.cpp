// The texture cache: every format decoded from random VRAM is compared texel
// by texel with a reference decoder written straight from the hardware's
// description (one texel at a time, no shared code with the cache), plus
// the lookup, invalidation and memory-bound rules and the NEON kernels
// against their plain twins.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "texture_cache.h"
#include "video.h"

namespace {

struct texture_memory {
  std::vector<u8> texture[4];
  std::vector<u16> palette[6];
  bool texture_mapped[4] = {true, true, true, true};
  bool palette_mapped[6] = {true, true, true, true, true, true};
};

// Reference: VRAM reads with the slot mapping, unmapped memory reading 0.
u32 ref_texture_byte(const texture_memory &m, u32 address) {
  address &= 0x7FFFF;
  u32 slot = address >> 17;
  return m.texture_mapped[slot] ? m.texture[slot][address & 0x1FFFF] : 0;
}

u32 ref_palette_color(const texture_memory &m, u32 entry) {
  u32 slot = (entry >> 13) % 6;
  return m.palette_mapped[slot] ? m.palette[slot][entry & 0x1FFF] : 0;
}

u32 ref_widen(u32 c) { return c ? c * 2 + 1 : 0; }

u32 ref_color(u32 rgb555, u32 alpha) {
  return ref_widen(rgb555 & 31) | ref_widen((rgb555 >> 5) & 31) << 8 |
         ref_widen((rgb555 >> 10) & 31) << 16 | alpha << 24;
}

// One texel of a texture as a 3D colour word.
u32 ref_texel(const texture_memory &m, u32 param, u32 palette_base, u32 x, u32 y) {
  u32 width = 8u << ((param >> 20) & 7);
  u32 format = (param >> 26) & 7;
  u32 base = (param & 0xFFFF) * 8;
  u32 transparent0 = (param >> 29) & 1;
  u32 texel = y * width + x;
  u32 palette_entry = palette_base * 8;
  switch (format) {
    case 1: {
      u32 byte = ref_texture_byte(m, base + texel);
      u32 a3 = byte >> 5;
      return ref_color(ref_palette_color(m, palette_entry + (byte & 31)), (a3 * 4) + (a3 / 2));
    }
    case 2: {
      u32 index = (ref_texture_byte(m, base + texel / 4) >> (2 * (texel & 3))) & 3;
      u32 alpha = (index == 0 && transparent0) ? 0 : 31;
      return ref_color(ref_palette_color(m, palette_base * 4 + index), alpha);
    }
    case 3: {
      u32 index = (ref_texture_byte(m, base + texel / 2) >> (4 * (texel & 1))) & 15;
      u32 alpha = (index == 0 && transparent0) ? 0 : 31;
      return ref_color(ref_palette_color(m, palette_entry + index), alpha);
    }
    case 4: {
      u32 index = ref_texture_byte(m, base + texel);
      u32 alpha = (index == 0 && transparent0) ? 0 : 31;
      return ref_color(ref_palette_color(m, palette_entry + index), alpha);
    }
    case 6: {
      u32 byte = ref_texture_byte(m, base + texel);
      return ref_color(ref_palette_color(m, palette_entry + (byte & 7)), byte >> 3);
    }
    case 7: {
      u32 color = ref_texture_byte(m, base + texel * 2) | ref_texture_byte(m, base + texel * 2 + 1) << 8;
      return ref_color(color & 0x7FFF, (color & 0x8000) ? 31 : 0);
    }
    case 5: {
      if (!m.texture_mapped[base >> 17] || !m.texture_mapped[1]) return 0;
      u32 block = (y / 4) * (width / 4) + x / 4;
      u32 word_address = base + block * 4;
      u32 bits = (ref_texture_byte(m, word_address + (y & 3)) >> (2 * (x & 3))) & 3;
      u32 slot = base >> 17;
      u32 index_address = 0x20000 + ((base & 0x1FFFF) / 2) + (slot == 2 ? 0x10000 : 0) + block * 2;
      u32 select = ref_texture_byte(m, index_address) | ref_texture_byte(m, index_address + 1) << 8;
      u32 pal = palette_entry + (select & 0x3FFF) * 2;
      u32 mode = select >> 14;
      auto component = [](u32 c, u32 shift) { return (c >> shift) & 31; };
      auto mix = [&](u32 a, u32 b, u32 wa, u32 wb, u32 div) {
        u32 out = 0;
        for (u32 s = 0; s < 15; s += 5) out |= ((component(a, s) * wa + component(b, s) * wb) / div) << s;
        return out;
      };
      u32 c0 = ref_palette_color(m, pal), c1 = ref_palette_color(m, pal + 1);
      if (bits == 0) return ref_color(c0 & 0x7FFF, 31);
      if (bits == 1) return ref_color(c1 & 0x7FFF, 31);
      if (bits == 2) {
        if (mode == 1) return ref_color(mix(c0, c1, 1, 1, 2), 31);
        if (mode == 3) return ref_color(mix(c0, c1, 5, 3, 8), 31);
        return ref_color(ref_palette_color(m, pal + 2) & 0x7FFF, 31);
      }
      if (mode == 2) return ref_color(ref_palette_color(m, pal + 3) & 0x7FFF, 31);
      if (mode == 3) return ref_color(mix(c0, c1, 3, 5, 8), 31);
      return 0;
    }
  }
  return 0;
}

u32 element_texel(const texture_cache_element_struct *element, u32 x, u32 y) {
  u32 index = y * element->width + x;
  if (element->paletted) return element->palette[((const u8 *)element->data)[index]];
  return ((const u32 *)element->data)[index];
}

struct cache_fixture : public ::testing::Test {
  std::unique_ptr<video_struct> video{new video_struct()};
  texture_cache_struct *cache = &video->texture_cache;
  texture_memory memory;
  std::mt19937 random{1234};

  void SetUp() override {
    for (auto &slot : memory.texture) {
      slot.resize(0x20000);
      for (auto &byte : slot) byte = random();
    }
    for (auto &slot : memory.palette) {
      slot.resize(0x2000);
      for (auto &entry : slot) entry = random();
    }
    initialize_texture_cache(cache, video.get());
    map();
  }
  void TearDown() override { reset_texture_cache(cache); }

  void map() {
    for (u32 i = 0; i < 4; i++)
      video->texture_slots[i] = memory.texture_mapped[i] ? memory.texture[i].data() : nullptr;
    for (u32 i = 0; i < 6; i++)
      video->texture_palette_slots[i] = memory.palette_mapped[i] ? memory.palette[i].data() : nullptr;
  }

  void expect_matches(u32 param, u32 palette_base) {
    texture_cache_element_struct *element = texture_cache_lookup(cache, param, palette_base);
    ASSERT_NE(element, nullptr);
    u32 width = 8u << ((param >> 20) & 7), height = 8u << ((param >> 23) & 7);
    ASSERT_EQ(element->width, width);
    ASSERT_EQ(element->height, height);
    u32 lowest_alpha = 31;
    for (u32 y = 0; y < height; y++)
      for (u32 x = 0; x < width; x++) {
        ASSERT_EQ(element_texel(element, x, y), ref_texel(memory, param, palette_base, x, y))
            << std::hex << "param " << param << " palette " << palette_base << std::dec << " at "
            << x << "," << y;
        lowest_alpha = std::min(lowest_alpha, (element_texel(element, x, y) >> 24) & 31);
      }
    // The renderer skips the alpha test above the floor: it must not lie
    // above any texel's alpha.
    ASSERT_LE(element->alpha_floor, lowest_alpha);
  }
};

u32 make_param(u32 offset8, u32 width_code, u32 height_code, u32 format, u32 transparent0) {
  return offset8 | width_code << 20 | height_code << 23 | format << 26 | transparent0 << 29;
}

TEST_F(cache_fixture, EveryFormatMatchesTheReferenceDecoder) {
  // Random sizes, offsets and palettes, including data that crosses slot
  // ends and palettes that cross palette slot ends.
  for (u32 round = 0; round < 60; round++) {
    u32 format = 1 + round % 7;
    u32 width_code = random() % 4, height_code = random() % 4;
    u32 offset = random() & 0xFFFF;
    if (format == 5) offset &= 0x1FFF;  // compressed data lives in slots 0 and 2
    if (format == 5 && (round & 1)) offset |= 0x8000;
    u32 param = make_param(offset & ~3u, width_code, height_code, format, round & 1);
    u32 palette_base = random() & 0x1FFF;
    expect_matches(param, palette_base);
    // For the plain paletted forms the floor is the lowest alpha the
    // palette gives: 31 unless colour 0 is transparent.
    if (format >= 2 && format <= 4)
      EXPECT_EQ(texture_cache_lookup(cache, param, palette_base)->alpha_floor,
                (round & 1) ? 0u : 31u)
          << round;
  }
}

TEST_F(cache_fixture, CompressedBlocksWithFewColoursAreRepalettised) {
  // Every selector picks palette entries 0-3 in mode 1: at most 4 colours.
  for (u32 i = 0; i < 0x20000; i += 2) memory.texture[1][i] = memory.texture[1][i + 1] = 0x40;
  for (u32 i = 0; i < 0x20000; i += 2) memory.texture[1][i] = 0;
  memory.palette[0][0] = 0x001F;
  memory.palette[0][1] = 0;
  u32 param = make_param(0, 2, 2, 5, 0);
  texture_cache_element_struct *element = texture_cache_lookup(cache, param, 0);
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(element->format, TEXTURE_FORMAT_COMPRESSED_PALETTED);
  EXPECT_EQ(element->paletted, 1);
  expect_matches(param, 0);
  // Mode 1 colour 2 of red 31 and black: red 15, widened to 31.
  bool found = false;
  for (u32 i = 0; i < 8; i++) found |= element->palette[i] == 0x1F00001Fu;
  EXPECT_TRUE(found);
}

TEST_F(cache_fixture, CompressedWithManyColoursStaysDirect) {
  u32 param = make_param(0, 5, 5, 5, 0);  // 256x256: random selectors give many colours
  texture_cache_element_struct *element = texture_cache_lookup(cache, param, 0);
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(element->format, TEXTURE_FORMAT_COMPRESSED);
  EXPECT_EQ(element->paletted, 0);
  expect_matches(param, 0);
}

TEST_F(cache_fixture, UnmappedSlotsDecodeToIndexZeroOrTransparentBlack) {
  memory.texture_mapped[0] = false;
  memory.palette_mapped[0] = false;
  map();
  for (u32 format = 1; format <= 7; format++) expect_matches(make_param(0x100, 1, 1, format, 0), 4);
  texture_cache_element_struct *a3i5 = texture_cache_lookup(cache, make_param(0x100, 1, 1, 1, 0), 4);
  EXPECT_EQ(a3i5->palette[0] >> 24, 0u);
}

TEST_F(cache_fixture, PaletteAcrossTheLastSlotWrapsToSlotZero) {
  // 256 entries starting 16 before the end of slot 5.
  u32 palette_base = (5 * 8192 + 8192 - 16) / 8;
  u32 param = make_param(0x40, 3, 3, 4, 0);
  expect_matches(param, palette_base);
  texture_cache_element_struct *element = texture_cache_lookup(cache, param, palette_base);
  EXPECT_EQ(element->texture_palette_pages_allocated, (1u << 5) | 1u);
}

TEST_F(cache_fixture, LookupKeysAndInvalidation) {
  u32 param = make_param(0x200, 2, 2, 3, 0);
  texture_cache_element_struct *a = texture_cache_lookup(cache, param, 3);
  EXPECT_EQ(texture_cache_lookup(cache, param | 0xF0000, 3), a);  // repeat/flip not in the key
  EXPECT_NE(texture_cache_lookup(cache, param, 4), a);            // palette base is
  EXPECT_EQ(cache->elements_allocated, 2u);

  // No change: nothing walked.
  EXPECT_EQ(update_texture_cache(cache), 0u);
  // A change of its page marks it dirty; the next lookup re-decodes in place.
  memory.texture[0][0x200 * 8] ^= 0xFF;
  cache->texture_slots_dirty |= 1u << ((0x200 * 8) >> 14);
  EXPECT_EQ(update_texture_cache(cache), 0u);
  EXPECT_EQ(a->dirty, 1);
  void *data = a->data;
  EXPECT_EQ(texture_cache_lookup(cache, param, 3), a);
  EXPECT_EQ(a->dirty, 0);
  EXPECT_EQ(a->data, data);
  expect_matches(param, 3);
  // Two changes without a lookup between them free it: the element of
  // palette base 4 was not looked up after the first change and goes now.
  cache->texture_slots_dirty |= 1;
  EXPECT_EQ(update_texture_cache(cache), 1u);
  cache->texture_slots_dirty |= 1;
  EXPECT_EQ(update_texture_cache(cache), 1u);
  EXPECT_EQ(cache->elements_allocated, 0u);
  // A palette slot change and a mapping change count too.
  texture_cache_lookup(cache, param, 3);
  memory.texture_mapped[0] = false;
  map();
  cache->texture_slots_allocated = 0xFF;
  update_texture_cache(cache);
  cache->texture_palette_slots_dirty |= 1;
  EXPECT_EQ(update_texture_cache(cache), 1u);
}

TEST_F(cache_fixture, MemoryBoundFreesTexturesNotUsedByTheCurrentFrame) {
  cache->memory_bound = 300 * 1024;
  std::vector<texture_cache_element_struct *> frame;
  // Frame 1: 4 direct 128x128 textures (64 KB each).
  update_texture_cache(cache);
  for (u32 i = 0; i < 4; i++) frame.push_back(texture_cache_lookup(cache, make_param(i * 0x1000, 4, 4, 7, 0), 0));
  EXPECT_EQ(cache->elements_allocated, 4u);
  // Frame 2 uses other textures: old ones make room, this frame's stay.
  update_texture_cache(cache);
  std::vector<texture_cache_element_struct *> now;
  for (u32 i = 4; i < 8; i++) now.push_back(texture_cache_lookup(cache, make_param(i * 0x1000, 4, 4, 7, 0), 0));
  EXPECT_LE(cache->texture_bytes_allocated, 300u * 1024);
  for (u32 i = 0; i < 4; i++) expect_matches(make_param((i + 4) * 0x1000, 4, 4, 7, 0), 0);
  // One frame needing more than the bound still gets every texture.
  update_texture_cache(cache);
  for (u32 i = 0; i < 8; i++) ASSERT_NE(texture_cache_lookup(cache, make_param(i * 0x1000, 4, 4, 7, 0), 0), nullptr);
  EXPECT_EQ(cache->elements_allocated, 8u);
}

TEST(TextureCacheKernels, NeonEqualsPlain) {
  std::mt19937 random(99);
  std::vector<u8> source(4096 + 77);
  for (auto &b : source) b = random();
  for (u32 size : {0u, 1u, 15u, 16u, 63u, 64u, 65u, 200u, 4096u + 77u}) {
    std::vector<u8> a(size * 4 + 16, 0xAA), b(size * 4 + 16, 0xAA);
    texture_cache_convert_2bpp(a.data(), source.data(), size);
    texture_cache_convert_2bpp_generic(b.data(), source.data(), size);
    EXPECT_EQ(a, b) << size;
    std::fill(a.begin(), a.end(), 0x55); std::fill(b.begin(), b.end(), 0x55);
    texture_cache_convert_4bpp(a.data(), source.data(), size);
    texture_cache_convert_4bpp_generic(b.data(), source.data(), size);
    EXPECT_EQ(a, b) << size;
    texture_cache_convert_8bpp(a.data(), source.data(), size);
    texture_cache_convert_8bpp_generic(b.data(), source.data(), size);
    EXPECT_EQ(a, b) << size;
    std::vector<u32> c(size + 8, 1), d(size + 8, 1);
    texture_cache_convert_direct(c.data(), (const u16 *)source.data(), size);
    texture_cache_convert_direct_generic(d.data(), (const u16 *)source.data(), size);
    EXPECT_EQ(c, d) << size;
    u32 entries = size > 256 ? 256 : size;
    texture_cache_convert_palette_entries(c.data(), (const u16 *)source.data(), entries, size & 31);
    texture_cache_convert_palette_entries_generic(d.data(), (const u16 *)source.data(), entries, size & 31);
    EXPECT_EQ(c, d) << size;
  }
}

}  // namespace
