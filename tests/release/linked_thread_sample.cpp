// Links libstdc++ and, through its std::thread and std::mutex, winpthreads: a sample for
// linked_libraries_test.py, the use that the program must never start unnoticed.
#include <mutex>
#include <thread>

static std::mutex sample_lock;

int main()
{
    std::thread worker([] { std::lock_guard<std::mutex> hold(sample_lock); });
    worker.join();
    return 0;
}
