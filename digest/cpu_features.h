// Which SHA-1 and SHA-256 block functions the digests use: the portable ones, or those on
// the x86 SHA extensions when the CPU has them. Chosen once at start-up, before any thread
// that hashes exists; until then the portable ones are in use.
#pragma once

// True when the CPU has SSE2, SSSE3, SSE4.1 and the SHA extensions (always false on a
// build for another processor).
bool CpuHasShaExtensions();

// The program's choice: the SHA extensions if the CPU has them, else the portable code.
void SelectDigestImplementations();

// Forces the portable block functions, so that tests and benchmarks can run them on a
// CPU that has the extensions.
void UsePortableDigestBlocks();

// "x86 SHA extensions" or "portable": what Sha1Add and Sha256Add call now.
const char* DigestBlocksInUse();
