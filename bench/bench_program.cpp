// Times the real program end to end: one file forwarded to its running window as a second
// start forwards it, from the moment the command line is sent until the window shows the
// file's three digests. bench/run times openssl on the same file right after.
//
//   sumbright_bench_program.exe PROGRAM FILE MD5 SHA1 SHA256
//
// PROGRAM is sumbright.exe as a host path, FILE the file as a Windows path, and the three
// digests are what the window must show for it. Before the timed file the window shows
// the program's own digests, so that what it shows afterwards can only come from this run.
// Output: "program_seconds <s>". Exit code 1, with a message, when the window shows
// anything else within two minutes.
#include <windows.h>

#include <cstdio>
#include <string>

#include "bench/bench_clock.h"
#include "res/resource_ids.h"
#include "tests/support/program_run.h"
#include "tests/support/test_helpers.h"
#include "tests/support/window_messages.h"
#include "tests/support/window_text.h"

namespace {

constexpr DWORD RUN_TIMEOUT_MS = 120000;

std::wstring Widen(const char* text)
{
    std::wstring result;
    for (; *text; ++text)
        result += wchar_t(static_cast<unsigned char>(*text));
    return result;
}

bool ShowsDigests(HWND window, const std::wstring& path, const std::wstring (&digests)[3])
{
    return ControlText(window, IDC_PATH) == path && ControlText(window, IDC_MD5_VALUE) == digests[0]
           && ControlText(window, IDC_SHA1_VALUE) == digests[1] && ControlText(window, IDC_SHA256_VALUE) == digests[2];
}

// Forwards `path` and waits until the window has left its run; false on a time-out.
bool Forward(HWND window, const std::wstring& path)
{
    // The window takes the line, and a chunked run with it, before it answers; the
    // poll afterwards only covers a window that answers first.
    if (!SendCommandLineWithin(window, SecondStartLine(path), RUN_TIMEOUT_MS))
        return false;
    return WaitUntil([&] { return IsWindowEnabled(window) && !ControlText(window, IDC_STATUS).empty(); },
                     RUN_TIMEOUT_MS);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: sumbright_bench_program.exe PROGRAM FILE MD5 SHA1 SHA256\n");
        return 2;
    }
    SetProgramPath(argv[1]);
    std::wstring path = Widen(argv[2]);
    const std::wstring digests[3] = {Widen(argv[3]), Widen(argv[4]), Widen(argv[5])};

    ProgramRun run;
    HWND window = run.Window();
    if (!window) {
        std::fprintf(stderr, "sumbright_bench_program: the program's window did not appear\n");
        return 1;
    }
    if (!Forward(window, ProgramPath()) || ControlText(window, IDC_PATH) != ProgramPath()) {
        std::fprintf(stderr, "sumbright_bench_program: the window did not show the program's own file\n");
        return 1;
    }

    double start = NowSeconds();
    bool shown = Forward(window, path) && WaitUntil([&] { return ShowsDigests(window, path, digests); }, 1000);
    double elapsed = NowSeconds() - start;
    if (!shown) {
        std::fprintf(stderr, "sumbright_bench_program: the window shows %s, %s, %s for %s, not the digests given\n",
                     Utf8(ControlText(window, IDC_MD5_VALUE)).c_str(), Utf8(ControlText(window, IDC_SHA1_VALUE)).c_str(),
                     Utf8(ControlText(window, IDC_SHA256_VALUE)).c_str(), Utf8(ControlText(window, IDC_PATH)).c_str());
        return 1;
    }
    std::printf("program_seconds %.6f\n", elapsed);
    return 0;
}
