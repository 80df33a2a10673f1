#include "digest/tier_switch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

bool RequestedDigestTier(DigestTier* tier)
{
    const char* text = std::getenv("SUMBRIGHT_DIGEST_TIER");
    if (!text || !*text) {
        *tier = CpuDigestTier();
        return true;
    }
    if (DigestTierFromName(text, tier))
        return true;
    std::fprintf(stderr, "SUMBRIGHT_DIGEST_TIER is \"%s\"; it must be portable, vector, sha-extensions or unset\n",
                 text);
    return false;
}

bool RequestedVectorBmi2(bool* bmi2)
{
    const char* text = std::getenv("SUMBRIGHT_DIGEST_BMI2");
    if (!text || !*text || std::strcmp(text, "off") == 0) {
        *bmi2 = !text || !*text;
        return true;
    }
    std::fprintf(stderr, "SUMBRIGHT_DIGEST_BMI2 is \"%s\"; it must be off or unset\n", text);
    return false;
}
