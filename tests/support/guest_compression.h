// Encoders for the BIOS data formats (LZ77, run-length, Huffman, difference
// filter, bit packing), used to build fixtures for the BIOS decompressors
// and the guest programs. Each returns the stream with its 32-bit header,
// padded to a multiple of 4 bytes.
#ifndef GUEST_COMPRESSION_H
#define GUEST_COMPRESSION_H

#include "common.h"
#include <vector>

std::vector<u8> guest_lz77_compress(const std::vector<u8> &data);
std::vector<u8> guest_rle_compress(const std::vector<u8> &data);
// unit_bits 4 or 8. Returns an empty vector when the tree does not fit the
// format (child offsets above 63), which happens only with many symbols.
std::vector<u8> guest_huffman_compress(const std::vector<u8> &data, u32 unit_bits);
// unit_bytes 1 or 2; data size a multiple of unit_bytes.
std::vector<u8> guest_diff_filter(const std::vector<u8> &data, u32 unit_bytes);

// Plain decoders for the same formats, the reference the encoders are
// checked against on their own.
std::vector<u8> guest_lz77_decompress(const std::vector<u8> &stream);
std::vector<u8> guest_rle_decompress(const std::vector<u8> &stream);

#endif
