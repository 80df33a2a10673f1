// CPU detection and the choice of the SHA block functions.
#include "digest/cpu_features.h"

#include "digest/block_functions.h"

#ifdef SUMBRIGHT_X86_BLOCKS
#include <cpuid.h>
#endif

// Constant-initialised, so a digest used before the selection (or in a program that never
// makes it) runs the portable code rather than a null pointer.
Sha1BlocksFunction g_sha1Blocks = Sha1BlocksPortable;
Sha256BlocksFunction g_sha256Blocks = Sha256BlocksPortable;

bool CpuHasShaExtensions()
{
#ifdef SUMBRIGHT_X86_BLOCKS
    // __get_cpuid_max also tells whether CPUID exists at all, which an early 32-bit CPU
    // may lack; leaf 7 holds the SHA bit.
    if (__get_cpuid_max(0, nullptr) < 7)
        return false;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid(1, eax, ebx, ecx, edx);
    bool vectors = (edx & bit_SSE2) && (ecx & bit_SSSE3) && (ecx & bit_SSE4_1);
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    return vectors && (ebx & bit_SHA);
#else
    return false;
#endif
}

void SelectDigestImplementations()
{
#ifdef SUMBRIGHT_X86_BLOCKS
    if (CpuHasShaExtensions()) {
        g_sha1Blocks = Sha1BlocksX86;
        g_sha256Blocks = Sha256BlocksX86;
        return;
    }
#endif
    UsePortableDigestBlocks();
}

void UsePortableDigestBlocks()
{
    g_sha1Blocks = Sha1BlocksPortable;
    g_sha256Blocks = Sha256BlocksPortable;
}

const char* DigestBlocksInUse()
{
    if (g_sha1Blocks == Sha1BlocksPortable && g_sha256Blocks == Sha256BlocksPortable)
        return "portable";
#ifdef SUMBRIGHT_X86_BLOCKS
    if (g_sha1Blocks == Sha1BlocksX86 && g_sha256Blocks == Sha256BlocksX86)
        return "x86 SHA extensions";
#endif
    return "mixed";
}
