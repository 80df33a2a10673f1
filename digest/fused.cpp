// The fused pass: one call that feeds MD5, SHA-1 and SHA-256 the same bytes.
#include "digest/fused.h"

#include "digest/block_functions.h"

// The counts of `bytes` more, as the Adds keep them: bits for MD5, bytes for SHA, each
// modulo 2^64.
static void CountWholeBlocks(Md5Context* md5, Sha1Context* sha1, Sha256Context* sha256, uint32_t bytes)
{
    uint32_t bitsLow = md5->bitCountLow;
    md5->bitCountLow = bitsLow + (bytes << 3);
    md5->bitCountHigh += (md5->bitCountLow < bitsLow) + (bytes >> 29);
    sha1->byteCountLow += bytes;
    sha1->byteCountHigh += sha1->byteCountLow < bytes;
    sha256->byteCountLow += bytes;
    sha256->byteCountHigh += sha256->byteCountLow < bytes;
}

void FusedAdd(Md5Context* md5, Sha1Context* sha1, Sha256Context* sha256, const void* data, uint32_t length)
{
    static_assert(MD5_BLOCK_BYTES == SHA1_BLOCK_BYTES && SHA1_BLOCK_BYTES == SHA256_BLOCK_BYTES,
                  "the three digests share their blocks");
    constexpr uint32_t blockBytes = MD5_BLOCK_BYTES;
    const uint8_t* input = static_cast<const uint8_t*>(data);
    uint32_t index = sha1->byteCountLow % blockBytes;
    FusedBlocksFunction fused = g_fusedBlocks;
    if (!fused || (md5->bitCountLow >> 3) % blockBytes != index || sha256->byteCountLow % blockBytes != index) {
        Md5Add(md5, input, length);
        Sha1Add(sha1, input, length);
        Sha256Add(sha256, input, length);
        return;
    }

    // A block begun by an earlier call is completed in each context's own buffer, by its
    // own Add: at most one block of each per call.
    if (index != 0) {
        uint32_t head = length < blockBytes - index ? length : blockBytes - index;
        Md5Add(md5, input, head);
        Sha1Add(sha1, input, head);
        Sha256Add(sha256, input, head);
        input += head;
        length -= head;
    }
    // Now each buffer is empty (or the piece has ended): whole blocks are compressed where
    // they lie, and the rest goes into the three buffers as the Adds put it there.
    uint32_t whole = length / blockBytes;
    if (whole != 0) {
        fused(md5, sha1, sha256, input, whole);
        CountWholeBlocks(md5, sha1, sha256, whole * blockBytes);
        input += whole * blockBytes;
        length -= whole * blockBytes;
    }
    if (length != 0) {
        Md5Add(md5, input, length);
        Sha1Add(sha1, input, length);
        Sha256Add(sha256, input, length);
    }
}
