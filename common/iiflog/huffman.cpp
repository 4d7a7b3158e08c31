/*
 * Packs bytes into a Huffman bit stream and unpacks them again, with one code built from a fixed
 * table of byte counts. The first use of IifLogTree builds the tree; the encoder then walks it
 * from leaf to root, the decoder from root to leaf. The tree's shape is part of the log format, so
 * a change to the tie order or the bit order makes stored data unreadable, just as a changed count
 * does.
 */
#include "common/iiflog/huffman.h"

#include <climits>
#include <mutex>

namespace hx5::iiflog {

namespace {

// Byte counts measured on the service's telegram traffic; the row is the
// high nibble. Changing one value changes the code and makes old logs
// unreadable.
constexpr ByteFrequencies kFrequencies = {
    290567, 1128, 271,  318,  1915, 53,  44,   66,   54,   48,  35,   41,   45,   681,  47,  35,
    58,     39,   173,  37,   39,   39,  165,  47,   37,   40,  163,  37,   49,   39,   172, 40,
    169,    35,   35,   35,   52,   36,  35,   63,   190,  190, 41,   40,   35,   76,   7757, 69,
    8574,   16840, 5316, 598, 1110, 215, 1377, 1330, 1315, 1331, 35,  35,   35,   35,   35,  680,
    30,     104,  20,   99,   51,   54,  34,   33,   41,   40,  20,   39,   56,   72,   522, 352,
    167,    32,   34,   155,  26,   199, 54,   38,   108,  20,  22,   23,   22,   20,   35,  38,
    21,     51,   20,   20,   59,   82,  45,   20,   22,   40,  38,   45,   20,   30,   42,  135,
    39,     236,  69,   43,   30,   80,  30,   42,   40,   32,  660,  20,   22,   20,   34,  20,
    30,     33,   5243, 47,   22,   24,  23,   25,   20,   32,  32,   43,   26,   803,  41,  37,
    53,     30,   60,   54,   54,   36,  51,   37,   32,   30,  30,   34,   36,   30,   30,  30,
    816,    350,  30,   30,   670,  30,  30,   40,   30,   30,  192,  30,   30,   36,   60,  34,
    127,    60,   74,   33,   21,   105, 25,   20,   490,  44,  54,   20,   96,   110,  22,  331,
    56,     330,  10,   28,   438,  10,  41,   330,  336,  30,  18,   6,    9627, 1,    320, 1,
    389,    20,   1044, 25,   16,   26,  6,    33,   36,   66,  1,    53,   66,   106,  54,  354,
    45,     353,  17,   15,   15,   5,   1,    10,   12,   10,  34,   10,   12,   10,   15,  15,
    27,     970,  10,   10,   10,   10,  13,   10,   10,   10,  16,   16,   20,   16,   16,  6288,
};

// Room a pass must leave at the end of its output.
constexpr std::size_t kEncodeReserve = 512;

// Leaves are the nodes up to this number; 256 itself is never in a tree.
constexpr int kLastLeafNumber = 256;

}  // namespace

const ByteFrequencies& IifLogFrequencies() { return kFrequencies; }

HuffmanTree BuildIifLogHuffmanTree(const ByteFrequencies& frequencies) {
  HuffmanTree tree;
  // A count of 0 is raised to 1, because the search below skips weight 0 and the byte would get no
  // code.
  for (int byte = 0; byte < 256; ++byte) tree.nodes[byte].weight = frequencies[byte] > 0 ? frequencies[byte] : 1;
  tree.nodes[kHuffmanSentinel].weight = INT_MAX;

  int next = 257;
  for (;;) {
    int first = kHuffmanSentinel;
    int second = kHuffmanSentinel;
    // Scanning downwards with a strict comparison prefers the higher number among equal weights.
    // If nodes 9 and 5 both weigh 1 and the others more, first becomes 9 and second 5, so the code
    // of byte 9 ends in a 1 bit and that of byte 5 in a 0 bit.
    for (int n = kHuffmanSentinel - 1; n >= 0; --n) {
      const std::int32_t weight = tree.nodes[n].weight;
      if (weight <= 0) continue;
      if (weight < tree.nodes[first].weight) {
        second = first;
        first = n;
      } else if (weight < tree.nodes[second].weight) {
        second = n;
      }
    }
    // With one weighted node left, nothing replaces the sentinel in second, and that node is the
    // root.
    if (second == kHuffmanSentinel || next >= kHuffmanSentinel) {
      tree.root = first;
      return tree;
    }
    HuffmanNode& joined = tree.nodes[next];
    joined.first = static_cast<std::int16_t>(first);
    joined.second = static_cast<std::int16_t>(second);
    // Weights stay far below INT_MAX for any table of 256 counts that
    // could be measured; saturate rather than wrap.
    const long long sum = static_cast<long long>(tree.nodes[first].weight) + tree.nodes[second].weight;
    joined.weight = sum > INT_MAX - 1 ? INT_MAX - 1 : static_cast<std::int32_t>(sum);
    tree.nodes[first].parent = tree.nodes[second].parent = static_cast<std::int16_t>(next);
    // Weight 0 takes both nodes out of all later scans.
    tree.nodes[first].weight = tree.nodes[second].weight = 0;
    ++next;
  }
}

const HuffmanTree& IifLogTree() {
  static HuffmanTree tree;
  static std::once_flag built;
  std::call_once(built, [] { tree = BuildIifLogHuffmanTree(kFrequencies); });
  return tree;
}

// Returns the number of bits written, 0 for empty input, or -1, in which case out may already be
// partly written.
int IifLogHuffmanEncode(std::uint8_t* out, std::size_t outSize, const std::uint8_t* input,
                        std::size_t inputLength) {
  const HuffmanTree& tree = IifLogTree();
  // With outSize 4096 the position after each input byte may be at most byte 3584. Below 512 the
  // limit is negative and the first input byte already fails.
  const long long completeLimit = static_cast<long long>(outSize) - static_cast<long long>(kEncodeReserve);
  std::size_t bit = 0;
  for (std::size_t i = 0; i < inputLength; ++i) {
    // The code is the path from the root down; collect it leaf upwards.
    bool path[kHuffmanNodeCount];
    int length = 0;
    for (int node = input[i]; node != tree.root; node = tree.nodes[node].parent) {
      const int parent = tree.nodes[node].parent;
      if (parent == kHuffmanNoNode) return -1;  // not a leaf of this tree
      path[length++] = tree.nodes[parent].first == node;
    }
    while (length > 0) {
      const std::size_t byte = bit / 8;
      if (byte >= outSize) return -1;
      // Highest bit first: bit 10 goes to byte 1 with mask 0x20.
      const auto mask = static_cast<std::uint8_t>(0x80 >> (bit % 8));
      if (path[--length]) {
        out[byte] = static_cast<std::uint8_t>(out[byte] | mask);
      } else {
        // Zero bits are written too, so out need not be cleared beforehand; the unused low bits of
        // the last byte keep their old content.
        out[byte] = static_cast<std::uint8_t>(out[byte] & ~mask);
      }
      ++bit;
    }
    if (static_cast<long long>(bit / 8) > completeLimit || bit > INT_MAX) return -1;
  }
  return static_cast<int>(bit);
}

// Needs the bit count the encoder returned, since the leftover bits of the last byte could read as
// further codes. An encoder result of 0 gives -1 here.
int IifLogHuffmanDecode(std::uint8_t* out, std::size_t outSize, const std::uint8_t* input,
                        std::size_t inputSize, int bitCount) {
  if (bitCount <= 0) return -1;
  const HuffmanTree& tree = IifLogTree();
  const std::size_t inputBits = inputSize * 8;
  std::size_t produced = 0;
  long long remaining = bitCount;
  int node = tree.root;
  for (std::size_t bit = 0;; ++bit) {
    if (bit >= inputBits) return -1;
    const bool one = (input[bit / 8] & (0x80 >> (bit % 8))) != 0;
    node = one ? tree.nodes[node].first : tree.nodes[node].second;
    --remaining;
    if (node == kHuffmanNoNode) return -1;
    if (node > kLastLeafNumber) continue;
    if (produced >= outSize) return -1;
    out[produced++] = static_cast<std::uint8_t>(node);
    // The count is tested only at a leaf, so a bitCount that ends inside a code still yields that
    // whole byte if input holds its bits.
    if (remaining <= 0) return static_cast<int>(produced);
    node = tree.root;
  }
}

}  // namespace hx5::iiflog
