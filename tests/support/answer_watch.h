// Whether a window keeps answering: a thread of its own sends it WM_NULL every 100 ms, each
// with a 100 ms time-out, and keeps the longest time the window went without answering.
#pragma once

#include <windows.h>

#include <algorithm>
#include <atomic>

class AnswerWatch {
public:
    explicit AnswerWatch(HWND window) : window_(window) { thread_ = CreateThread(nullptr, 0, Watch, this, 0, nullptr); }
    ~AnswerWatch() { Stop(); }
    AnswerWatch(const AnswerWatch&) = delete;
    AnswerWatch& operator=(const AnswerWatch&) = delete;

    // Stops asking; the longest time without an answer, in milliseconds.
    DWORD Stop()
    {
        if (thread_) {
            stop_ = true;
            WaitForSingleObject(thread_, INFINITE);
            CloseHandle(thread_);
            thread_ = nullptr;
        }
        return longestSilenceMs_;
    }
    DWORD LongestSilenceMs() const { return longestSilenceMs_; }

private:
    static DWORD WINAPI Watch(void* argument)
    {
        auto* self = static_cast<AnswerWatch*>(argument);
        DWORD lastAnswer = GetTickCount();
        while (!self->stop_) {
            DWORD_PTR answer = 0;
            if (SendMessageTimeoutW(self->window_, WM_NULL, 0, 0, SMTO_NORMAL, 100, &answer))
                lastAnswer = GetTickCount();
            self->longestSilenceMs_ = std::max<DWORD>(self->longestSilenceMs_, GetTickCount() - lastAnswer);
            Sleep(100);
        }
        return 0;
    }

    HWND window_;
    HANDLE thread_ = nullptr;
    std::atomic<bool> stop_{false};
    std::atomic<DWORD> longestSilenceMs_{0};
};
