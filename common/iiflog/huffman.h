// The static Huffman code that packs telegram records of the
// communication-event log. The tree is built from a fixed table of byte
// frequencies, so every writer and reader shares the same code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace hx5::iiflog {

inline constexpr int kHuffmanNodeCount = 514;
inline constexpr int kHuffmanSentinel = 513;  // start of every minimum search
inline constexpr int kHuffmanNoNode = -1;

struct HuffmanNode {
  std::int32_t weight = 0;  // 0 once the node has a parent
  std::int16_t parent = kHuffmanNoNode;
  std::int16_t first = kHuffmanNoNode;   // reached by a 1 bit
  std::int16_t second = kHuffmanNoNode;  // reached by a 0 bit
};

// Nodes 0-255 are the leaves of the byte values; internal nodes follow
// from 257 in the order of their creation (256 stays unused).
struct HuffmanTree {
  std::array<HuffmanNode, kHuffmanNodeCount> nodes{};
  int root = kHuffmanNoNode;
};

using ByteFrequencies = std::array<std::int32_t, 256>;

// The frequency table the log's code is built from.
const ByteFrequencies& IifLogFrequencies();

// Builds a tree by repeatedly joining the two lightest nodes; of equal
// weights the higher-numbered node is taken first. A frequency of 0 counts
// as 1, so every byte has a code.
HuffmanTree BuildIifLogHuffmanTree(const ByteFrequencies& frequencies);

// The tree of IifLogFrequencies(), built once per process on first use.
const HuffmanTree& IifLogTree();

// Packs input into out (which the caller zeroes), most significant bit
// first. Returns the number of bits written, or -1 as soon as more than
// outSize - 512 bytes are complete.
int IifLogHuffmanEncode(std::uint8_t* out, std::size_t outSize, const std::uint8_t* input,
                        std::size_t inputLength);

// Unpacks bitCount bits of input (inputSize bytes). A code that was begun
// is finished even past bitCount, as the writer's last byte allows. Returns
// the number of bytes produced, or -1 when more than outSize bytes would
// be produced, bitCount is not positive, or a code runs past the input.
int IifLogHuffmanDecode(std::uint8_t* out, std::size_t outSize, const std::uint8_t* input,
                        std::size_t inputSize, int bitCount);

}  // namespace hx5::iiflog
