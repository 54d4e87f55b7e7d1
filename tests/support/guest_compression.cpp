/*
 * Turns raw bytes into compressed streams and, for LZ77 and run-length, back again. Each encoder
 * writes the shared 4-byte header, then its body, then zero padding; the decoders take the output
 * size from that header, which is how they know to ignore the padding. They stop early on a
 * truncated stream and return what they have so far.
 */
#include "guest_compression.h"

#include <algorithm>
#include <queue>
#include <string>

namespace {

// The type fills the low byte and the size the upper 24 bits, so data must stay below 16 MiB. Type
// 0x10 with size 5 gives the bytes 10 05 00 00.
void put_header(std::vector<u8> &out, u32 type_bits, u32 size) {
  u32 header = type_bits | (size << 8);
  for (int i = 0; i < 4; i++)
    out.push_back((header >> (8 * i)) & 0xFF);
}

void pad4(std::vector<u8> &out) {
  while (out.size() % 4)
    out.push_back(0);
}

u32 header_size(const std::vector<u8> &stream) {
  if (stream.size() < 4)
    return 0;
  return stream[1] | (stream[2] << 8) | (stream[3] << 16);
}

}  // namespace

// Greedy search: at each position the longest earlier match wins. Five equal bytes 61 become flags
// 40, literal 61, then 10 00, a copy of length 4 from distance 1.
std::vector<u8> guest_lz77_compress(const std::vector<u8> &data) {
  std::vector<u8> out;
  put_header(out, 0x10, data.size());
  size_t pos = 0;
  while (pos < data.size()) {
    size_t flag_at = out.size();
    out.push_back(0);
    for (int block = 0; block < 8 && pos < data.size(); block++) {
      size_t best_length = 0, best_distance = 0;
      // The distance field has 12 bits and stores distance - 1, hence the limit of 4096.
      size_t window = std::min<size_t>(pos, 0x1000);
      for (size_t distance = 1; distance <= window; distance++) {
        size_t length = 0;
        while (length < 18 && pos + length < data.size() &&
               data[pos + length] == data[pos + length - distance])
          length++;
        if (length > best_length) {
          best_length = length;
          best_distance = distance;
        }
      }
      // The length field stores length - 3 in 4 bits, so copies span 3 to 18 bytes and shorter
      // matches go out as literals.
      if (best_length >= 3) {
        out[flag_at] |= 0x80 >> block;
        u32 disp = best_distance - 1;
        out.push_back(((best_length - 3) << 4) | (disp >> 8));
        out.push_back(disp & 0xFF);
        pos += best_length;
      } else {
        out.push_back(data[pos++]);
      }
    }
  }
  pad4(out);
  return out;
}

std::vector<u8> guest_lz77_decompress(const std::vector<u8> &stream) {
  std::vector<u8> out;
  u32 size = header_size(stream);
  size_t pos = 4;
  while (out.size() < size && pos < stream.size()) {
    u8 flags = stream[pos++];
    for (int block = 0; block < 8 && out.size() < size && pos < stream.size(); block++) {
      if (!(flags & (0x80 >> block))) {
        out.push_back(stream[pos++]);
        continue;
      }
      if (pos + 1 >= stream.size())
        return out;
      u32 length = (stream[pos] >> 4) + 3;
      u32 distance = (((stream[pos] & 0xF) << 8) | stream[pos + 1]) + 1;
      pos += 2;
      if (distance > out.size())
        return out;
      // Copies byte by byte because the source may overlap the output: at distance 1 each new byte
      // is the source of the next.
      for (u32 i = 0; i < length && out.size() < size; i++)
        out.push_back(out[out.size() - distance]);
    }
  }
  return out;
}

std::vector<u8> guest_rle_compress(const std::vector<u8> &data) {
  std::vector<u8> out;
  put_header(out, 0x30, data.size());
  size_t pos = 0;
  std::vector<u8> literals;
  auto flush = [&]() {
    if (literals.empty())
      return;
    // A literal block stores its length - 1 with bit 7 clear, so it holds 1 to 128 bytes.
    out.push_back(literals.size() - 1);
    out.insert(out.end(), literals.begin(), literals.end());
    literals.clear();
  };
  while (pos < data.size()) {
    size_t run = 1;
    // A run stores its length - 3 in 7 bits, so 130 is the longest, written as FF.
    while (run < 130 && pos + run < data.size() && data[pos + run] == data[pos])
      run++;
    if (run >= 3) {
      flush();
      out.push_back(0x80 | (run - 3));
      out.push_back(data[pos]);
      pos += run;
    } else {
      literals.push_back(data[pos++]);
      if (literals.size() == 128)
        flush();
    }
  }
  flush();
  pad4(out);
  return out;
}

std::vector<u8> guest_rle_decompress(const std::vector<u8> &stream) {
  std::vector<u8> out;
  u32 size = header_size(stream);
  size_t pos = 4;
  while (out.size() < size && pos < stream.size()) {
    u8 flag = stream[pos++];
    if (flag & 0x80) {
      if (pos >= stream.size())
        break;
      out.insert(out.end(), (flag & 0x7F) + 3, stream[pos++]);
    } else {
      for (u32 i = 0; i <= flag && pos < stream.size(); i++)
        out.push_back(stream[pos++]);
    }
  }
  // The last run may overshoot the size in the header, so the excess is cut off.
  out.resize(std::min<size_t>(out.size(), size));
  return out;
}

namespace {

struct huffman_node_struct {
  u32 weight;
  int symbol;  // -1 for inner nodes
  int child[2];
};

}  // namespace

// Counts the units, merges the two lightest nodes until one root is left, lays the tree out as a
// table, then writes each unit's path as bits.
std::vector<u8> guest_huffman_compress(const std::vector<u8> &data, u32 unit_bits) {
  std::vector<u8> units;
  for (u8 byte : data) {
    if (unit_bits == 4) {
      // The low nibble is coded first, and a decoder has to rebuild bytes in that order.
      units.push_back(byte & 0xF);
      units.push_back(byte >> 4);
    } else {
      units.push_back(byte);
    }
  }
  std::vector<huffman_node_struct> nodes;
  u32 counts[256] = {};
  for (u8 unit : units)
    counts[unit]++;
  typedef std::pair<u32, int> entry_type;  // weight, node
  // Smallest weight first; equal weights fall back to the node index, so the same data gives the
  // same tree.
  std::priority_queue<entry_type, std::vector<entry_type>, std::greater<entry_type>> queue;
  for (int symbol = 0; symbol < 256; symbol++) {
    if (counts[symbol]) {
      nodes.push_back({counts[symbol], symbol, {-1, -1}});
      queue.push({counts[symbol], int(nodes.size() - 1)});
    }
  }
  if (nodes.empty())
    return {};
  if (nodes.size() == 1) {  // a root needs two children
    nodes.push_back({0, nodes[0].symbol == 0 ? 1 : 0, {-1, -1}});
    queue.push({0, 1});
  }
  while (queue.size() > 1) {
    entry_type a = queue.top();
    queue.pop();
    entry_type b = queue.top();
    queue.pop();
    nodes.push_back({a.first + b.first, -1, {a.second, b.second}});
    queue.push({a.first + b.first, int(nodes.size() - 1)});
  }
  // Table: byte 0 the size byte, byte 1 the root, then child pairs in
  // breadth-first order; a pair's position gives its parent's offset field.
  std::vector<u8> table(2, 0);
  std::vector<std::pair<int, size_t>> pending = {{queue.top().second, 1}};
  std::vector<std::string> codes(256);
  std::vector<std::pair<int, std::string>> code_walk = {{queue.top().second, ""}};
  for (size_t next = 0; next < pending.size(); next++) {
    // Copied, not referenced: the push_back calls below may reallocate the list.
    auto [node, at] = pending[next];
    const huffman_node_struct &n = nodes[node];
    if (n.symbol >= 0)
      continue;
    size_t pair = table.size();
    // A child pair sits at (at & ~1) + 2 * offset + 2. The root at 1 has its pair at 2, offset 0;
    // a node at 3 with its pair at 6 has offset 1.
    size_t offset = (pair - (at & ~size_t(1)) - 2) / 2;
    if (offset > 63)
      return {};
    u8 value = offset;
    for (int side = 0; side < 2; side++) {
      const huffman_node_struct &child = nodes[n.child[side]];
      // An inner child gets a 0 that is overwritten when its own turn comes. Bits 7 and 6 of the
      // parent mark the left and right child as leaves.
      table.push_back(child.symbol >= 0 ? child.symbol : 0);
      if (child.symbol >= 0)
        value |= side == 0 ? 0x80 : 0x40;
      pending.push_back({n.child[side], pair + side});
    }
    table[at] = value;
  }
  for (size_t i = 0; i < code_walk.size(); i++) {
    auto [node, code] = code_walk[i];
    if (nodes[node].symbol >= 0) {
      codes[nodes[node].symbol] = code;
      continue;
    }
    code_walk.push_back({nodes[node].child[0], code + "0"});
    code_walk.push_back({nodes[node].child[1], code + "1"});
  }
  while (table.size() % 4)
    table.push_back(0);
  // The table takes (size byte + 1) * 2 bytes: 8 bytes store 3. All 256 symbols need 512 bytes,
  // which store 255 and just fit.
  table[0] = table.size() / 2 - 1;
  std::vector<u8> out;
  put_header(out, 0x20 | unit_bits, data.size());
  out.insert(out.end(), table.begin(), table.end());
  u32 word = 0, bits = 0;
  auto put_word = [&]() {
    for (int i = 0; i < 4; i++)
      out.push_back((word >> (8 * i)) & 0xFF);
    word = 0;
    bits = 0;
  };
  for (u8 unit : units) {
    for (char c : codes[unit]) {
      // Codes fill each word from bit 31 down, while the word itself is stored little-endian.
      if (c == '1')
        word |= 0x80000000u >> bits;
      if (++bits == 32)
        put_word();
    }
  }
  if (bits)
    put_word();
  put_word();  // slack: the decoder may read one word ahead
  return out;
}

std::vector<u8> guest_diff_filter(const std::vector<u8> &data, u32 unit_bytes) {
  std::vector<u8> out;
  put_header(out, 0x80 | unit_bytes, data.size());
  u32 previous = 0;
  for (size_t i = 0; i + unit_bytes <= data.size(); i += unit_bytes) {
    u32 value = unit_bytes == 1 ? data[i] : data[i] | (data[i + 1] << 8);
    // Differences wrap around: the bytes 10, 7 become 10, 253. The first unit is taken against 0.
    u32 difference = value - previous;
    previous = value;
    out.push_back(difference & 0xFF);
    if (unit_bytes == 2)
      out.push_back((difference >> 8) & 0xFF);
  }
  pad4(out);
  return out;
}
