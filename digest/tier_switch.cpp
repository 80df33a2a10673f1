#include "digest/tier_switch.h"

#include <cstdio>
#include <cstdlib>

bool RequestedDigestTier(DigestTier* tier)
{
    const char* text = std::getenv("SUMBRIGHT_DIGEST_PATH");
    if (!text || !*text) {
        *tier = CpuDigestTier();
        return true;
    }
    if (DigestTierFromName(text, tier))
        return true;
    std::fprintf(stderr, "SUMBRIGHT_DIGEST_PATH is \"%s\"; it must be portable, vector, sha-extensions or unset\n",
                 text);
    return false;
}
