// The environment calls of a test program's own code, checked: glibc's
// setenv, unsetenv, putenv and clearenv may reallocate and free the
// environment array while another thread walks it in getenv (umockdev's
// worker thread, libusb's event thread, Qt's threads all do), so a change
// made once a second thread exists crashes the process now and then on a
// busy machine. Linked with --wrap (the vordaq_env_guard target), every such
// call in the test's own objects comes here first and ends the program with
// a message naming the variable when the process has more than one thread.
// Calls made inside other libraries are not wrapped.
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
int __real_setenv(const char* name, const char* value, int overwrite);
int __real_unsetenv(const char* name);
int __real_putenv(char* entry);
int __real_clearenv();
int __wrap_setenv(const char* name, const char* value, int overwrite);
int __wrap_unsetenv(const char* name);
int __wrap_putenv(char* entry);
int __wrap_clearenv();
}

namespace {

// The threads of this process, from /proc/self/task (0 when it cannot be read).
int threadCount() {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return 0;
    }
    int count = 0;
    while (const dirent* entry = readdir(tasks)) {
        count += entry->d_name[0] != '.';
    }
    closedir(tasks);
    return count;
}

void requireOneThread(const char* call, const char* name) {
    const int threads = threadCount();
    if (threads > 1) {
        std::fprintf(stderr,
                     "env guard: %s(\"%s\") while %d threads run; another thread may be reading "
                     "the environment. Set what the test needs before it starts any thread (an "
                     "emulated bus, a QApplication, the library's first call), for example in "
                     "the test's environment or the emulated bus's settings.\n",
                     call, name ? name : "", threads);
        std::abort();
    }
}

} // namespace

int __wrap_setenv(const char* name, const char* value, int overwrite) {
    requireOneThread("setenv", name);
    return __real_setenv(name, value, overwrite);
}

int __wrap_unsetenv(const char* name) {
    requireOneThread("unsetenv", name);
    return __real_unsetenv(name);
}

int __wrap_putenv(char* entry) {
    requireOneThread("putenv", entry);
    return __real_putenv(entry);
}

int __wrap_clearenv() {
    requireOneThread("clearenv", "");
    return __real_clearenv();
}
