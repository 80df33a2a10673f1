/* Links winpthreads and nothing of libstdc++: a sample for linked_libraries_test.py. */
#include <pthread.h>

static pthread_mutex_t sample_lock = PTHREAD_MUTEX_INITIALIZER;

int main(void)
{
    pthread_mutex_lock(&sample_lock);
    pthread_mutex_unlock(&sample_lock);
    return 0;
}
