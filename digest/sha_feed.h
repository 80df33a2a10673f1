// Feeding and finishing shared by the SHA-1 and SHA-256 units: both count bytes, gather
// partial blocks in `buffer`, compress whole blocks where they lie in the caller's memory,
// and end with the same big-endian padding. Only the compression function differs; it is
// handed every run of whole blocks in one call, so a fast one keeps its state in registers
// from block to block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "digest/byte_order.h"

template <typename Context, void (*Blocks)(Context*, const uint8_t*, size_t)>
void ShaFeed(Context* context, const void* data, uint32_t length)
{
    constexpr uint32_t blockBytes = sizeof(context->buffer);
    const uint8_t* input = static_cast<const uint8_t*>(data);
    uint32_t left = context->byteCountLow % blockBytes;
    uint32_t fill = blockBytes - left;

    context->byteCountLow += length;
    if (context->byteCountLow < length)
        context->byteCountHigh++;

    if (left != 0 && length >= fill) {
        std::memcpy(context->buffer + left, input, fill);
        Blocks(context, context->buffer, 1);
        input += fill;
        length -= fill;
        left = 0;
    }
    if (length >= blockBytes) {
        uint32_t whole = length / blockBytes;
        Blocks(context, input, whole);
        input += whole * blockBytes;
        length -= whole * blockBytes;
    }
    if (length != 0)
        std::memcpy(context->buffer + left, input, length);
}

template <typename Context, void (*Add)(Context*, const void*, uint32_t)>
void ShaFinish(Context* context, const uint8_t (&padding)[sizeof(Context::buffer)], uint8_t* output)
{
    // The bit length is taken from the byte count before the padding changes it.
    uint8_t lengthBytes[8];
    SetBe32(lengthBytes, (context->byteCountHigh << 3) | (context->byteCountLow >> 29));
    SetBe32(lengthBytes + 4, context->byteCountLow << 3);

    // The padding ends where the length fills the rest of a block, in the next block when
    // the current one has no room left for the length.
    constexpr uint32_t blockBytes = sizeof(context->buffer);
    constexpr uint32_t lengthAt = blockBytes - sizeof(lengthBytes);
    uint32_t last = context->byteCountLow % blockBytes;
    uint32_t padLength = last < lengthAt ? lengthAt - last : blockBytes + lengthAt - last;
    Add(context, padding, padLength);
    Add(context, lengthBytes, sizeof(lengthBytes));

    constexpr unsigned stateWords = sizeof(context->state) / sizeof(context->state[0]);
    for (unsigned i = 0; i < stateWords; ++i)
        SetBe32(output + 4 * i, context->state[i]);
}
