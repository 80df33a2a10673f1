// A monotonic high-resolution clock in seconds for the benchmark programs.
#pragma once

#ifdef _WIN32
#include <windows.h>

inline double NowSeconds()
{
    // QueryPerformanceFrequency is fixed at boot, so asking once is enough.
    static const double ticksPerSecond = [] {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        return double(frequency.QuadPart);
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return double(now.QuadPart) / ticksPerSecond;
}
#else
#include <chrono>

inline double NowSeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}
#endif

// Every figure the benchmark prints is in MB/s with MB = 10^6 bytes, the unit openssl
// and rhash timings are converted to as well.
inline double MegabytesPerSecond(double bytes, double seconds)
{
    return bytes / 1e6 / seconds;
}
