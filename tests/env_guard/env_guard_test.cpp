// The guard on the tests' environment calls: a change with only the main
// thread running goes through; one made while another thread runs ends the
// program, naming the call and the variable.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

namespace {

TEST(EnvGuard, ChangesWithOneThreadGoThrough) {
    ASSERT_EQ(setenv("VORDAQ_GUARD_TEST", "one", 1), 0);
    EXPECT_STREQ(std::getenv("VORDAQ_GUARD_TEST"), "one");
    ASSERT_EQ(unsetenv("VORDAQ_GUARD_TEST"), 0);
    EXPECT_EQ(std::getenv("VORDAQ_GUARD_TEST"), nullptr);
}

// Each call runs with a second thread alive, waiting for the call to end.
void withAnotherThread(void (*change)()) {
    std::promise<void> done;
    std::thread other([&] { done.get_future().wait(); });
    change();
    done.set_value();
    other.join();
}

TEST(EnvGuardDeathTest, AChangeWhileAnotherThreadRunsEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(withAnotherThread([] { setenv("VORDAQ_GUARD_TEST", "two", 1); }),
                 "setenv\\(\"VORDAQ_GUARD_TEST\"\\) while 2 threads run");
    EXPECT_DEATH(withAnotherThread([] { unsetenv("VORDAQ_GUARD_TEST"); }),
                 "unsetenv\\(\"VORDAQ_GUARD_TEST\"\\)");
    static char entry[] = "VORDAQ_GUARD_TEST=three";
    EXPECT_DEATH(withAnotherThread([] { putenv(entry); }),
                 "putenv\\(\"VORDAQ_GUARD_TEST=three\"\\)");
    EXPECT_DEATH(withAnotherThread([] { clearenv(); }), "clearenv");
}

} // namespace
