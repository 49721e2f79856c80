// The PNG writer's fast level: a deflate of its own for filtered rows. It
// looks for one kind of match only, a run of the byte before (distance 1:
// what filtered flat areas and repeated rows become), and codes each band as
// one dynamic Huffman block whose codes come from the band's own counts (or
// stored blocks where that would be larger). No hash table, no history
// across bands.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tga::png {

// Bytes FastDeflate may write for n bytes of input.
size_t FastDeflateBound(size_t n);

// Compresses in[0, n) as a piece of a raw deflate stream that starts on a
// byte boundary. A piece that is not the last ends on a byte boundary
// without a final block (so that another piece can follow it); the last ends
// with the final block. out holds FastDeflateBound(n) bytes; returns the
// bytes written.
size_t FastDeflate(const uint8_t *in, size_t n, bool last, uint8_t *out);

}  // namespace tga::png
