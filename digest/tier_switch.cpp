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

// A switch that is on unless it says "off".
static bool RequestedOnUnlessOff(const char* name, bool* on)
{
    const char* text = std::getenv(name);
    if (!text || !*text || std::strcmp(text, "off") == 0) {
        *on = !text || !*text;
        return true;
    }
    std::fprintf(stderr, "%s is \"%s\"; it must be off or unset\n", name, text);
    return false;
}

bool RequestedVectorBmi2(bool* bmi2)
{
    return RequestedOnUnlessOff("SUMBRIGHT_DIGEST_BMI2", bmi2);
}

bool RequestedFusedPass(bool* fused)
{
    return RequestedOnUnlessOff("SUMBRIGHT_DIGEST_FUSED", fused);
}
