// Messages as the system and other programs send them to the main window, and the
// worker start that counts chunked runs: shared by the tests that drive the real window.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hashing/hash_job.h"

// The command line of a second start that names `path`: "C:\Tools\sumbright.exe" "path".
std::wstring SecondStartLine(const std::wstring& path);

// A forwarded command line as a second start sends it: WM_COPYDATA with the command-line
// tag, the whole line and its terminator counted.
LRESULT SendCommandLine(HWND window, const std::wstring& line);
// The same from another process, with a hang guard: false when it was not taken in time.
bool SendCommandLineWithin(HWND window, const std::wstring& line, DWORD timeoutMs);

// A drop block as the shell builds one: DROPFILES, then the wide paths, each ended by a
// NUL, and one more NUL.
std::vector<uint8_t> DropBlock(const std::vector<std::wstring>& paths);
// A real drop handle holding such a block, in moveable global memory.
HDROP MakeDrop(const std::vector<std::wstring>& paths);
// The same with ANSI names (fWide 0), as older programs and automation tools post drops.
HDROP MakeAnsiDrop(const std::vector<std::string>& paths);
// A copy of `bytes` in another process's memory, as tools that fake a drop from outside
// place the block, or null. The process frees it with VirtualFreeEx or ends.
void* CopyIntoProcess(HANDLE process, const std::vector<uint8_t>& bytes);

// Dispatches what is queued for this thread; true when a quit message was among it, with
// its exit code in `exitCode` when asked for.
bool QuitIsQueued(int* exitCode = nullptr);

// The file name box of an open dialog: the edit inside cmb13 in the explorer-style
// dialog (in Wine a ComboBoxEx32 around a ComboBox around the Edit), edt1 in the older one.
HWND OpenDialogFileNameEdit(HWND dialog);

// The progress dialog's worker start that counts: every chunked run starts exactly one.
HANDLE CountingWorkerStart(HashJob* job, unsigned* threadId);
extern int g_workersStarted;
