/* 32-bit OpenSSL's digests over memory, as `openssl speed -bytes 1048576` times them: one
 * EVP digest of a 1 MiB buffer after another for SECONDS each. bench/run builds it with
 * gcc -m32 against Debian's i386 libcrypto, so that our 32-bit code is held against
 * OpenSSL's 32-bit code (8 registers, as ours has) and not only its 64-bit code.
 * OPENSSL_ia32cap in the environment masks its paths as for openssl speed.
 *
 *   openssl32_speed [SECONDS]
 *
 * Output: "md5 <MB/s>", "sha1 <MB/s>", "sha256 <MB/s>", MB = 10^6 bytes. */
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { BUFFER_BYTES = 1048576 };

static double NowSeconds(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

static double MegabytesPerSecond(const EVP_MD* md, const unsigned char* buffer, double seconds)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestBytes = 0;
    double bytes = 0;
    double start = NowSeconds(), elapsed = 0;
    do {
        if (!EVP_Digest(buffer, BUFFER_BYTES, digest, &digestBytes, md, NULL)) {
            fprintf(stderr, "openssl32_speed: EVP_Digest failed\n");
            exit(1);
        }
        bytes += BUFFER_BYTES;
        elapsed = NowSeconds() - start;
    } while (elapsed < seconds);
    return bytes / 1e6 / elapsed;
}

int main(int argc, char** argv)
{
    double seconds = argc > 1 ? atof(argv[1]) : 2.0;
    if (argc > 2 || !(seconds > 0)) {
        fprintf(stderr, "usage: openssl32_speed [SECONDS]\n");
        return 2;
    }
    static unsigned char buffer[BUFFER_BYTES];
    for (size_t i = 0; i < sizeof(buffer); ++i)
        buffer[i] = (unsigned char)(i % 251);
    const struct {
        const char* name;
        const EVP_MD* md;
    } digests[] = {{"md5", EVP_md5()}, {"sha1", EVP_sha1()}, {"sha256", EVP_sha256()}};
    for (size_t i = 0; i < sizeof(digests) / sizeof(digests[0]); ++i)
        printf("%s %.1f\n", digests[i].name, MegabytesPerSecond(digests[i].md, buffer, seconds));
    return 0;
}
