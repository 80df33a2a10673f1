// The main window's class: the main template names it (res/sumbright.rc writes it out, as
// the resource compiler needs), the program registers it, and a second start finds the
// running program's window by it.
#pragma once

constexpr wchar_t MAIN_WINDOW_CLASS[] = L"VESPRINDLG";
