// The digests on a stack that is only 4-byte aligned, as the system may hand it to a
// window procedure or a thread: the Adds of each algorithm, and through them the block
// functions of the tier in force (the program runs on every tier in turn). A function
// that stores SSE registers to aligned stack slots without realigning first faults here
// on a shifted stack, where Wine's own entry points would have hidden it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "digest/cpu_features.h"
#include "tests/digest/digest_stream.h"
#include "tests/support/stack_shift.h"

namespace {

constexpr uint32_t MESSAGE_BYTES = 1000;  // 15 whole blocks and a tail: one run of blocks

struct DigestCall {
    Algorithm algorithm;
    const std::vector<uint8_t>* message;
    std::string digest;
    uint32_t shiftSeen;
};

void ComputeDigest(void* argument)
{
    auto* call = static_cast<DigestCall*>(argument);
    call->shiftSeen = StackShiftAtCall(__builtin_frame_address(0));
    call->digest = DigestOf(call->algorithm, call->message->data(), uint32_t(call->message->size()));
}

TEST(StackShift, DigestsHoldOnEveryStackAlignment)
{
    const std::vector<uint8_t> message = Pattern(MESSAGE_BYTES);
    for (const AlgorithmInfo& info : ALGORITHMS) {
        const std::string expected = DigestOf(info.algorithm, message.data(), MESSAGE_BYTES);
        for (uint32_t shift : STACK_SHIFTS) {
            std::string what = std::string(info.name) + " on the " + DigestBlocksInUse() + " blocks";
            DigestCall call = {info.algorithm, &message, {}, 99};
            CallWithStackShift(what.c_str(), ComputeDigest, &call, shift);
            EXPECT_EQ(call.shiftSeen, shift) << what << ": the thunk did not shift the stack as asked";
            EXPECT_EQ(call.digest, expected) << what << ", stack shifted by " << shift;
        }
    }
}

}  // namespace
