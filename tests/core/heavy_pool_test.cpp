// The heavy pool of a forked child: the parent's threads are not there, so
// the child must make a pool of its own rather than wait on theirs.

#include "core/heavy_pool.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <future>

#include <boost/asio/post.hpp>

namespace mendrel {
namespace {

// Runs one job on the heavy pool and waits for it, then settles the pool.
bool one_job_and_settle() {
    std::promise<int> done;
    auto got = done.get_future();
    boost::asio::post(heavy_pool(), [&done] { done.set_value(7); });
    const bool ran = got.get() == 7;
    work_pools().settle();
    return ran;
}

TEST(HeavyPool, AChildForkedAfterThePoolWasMadeRunsAndSettlesItsOwnWork) {
    ASSERT_TRUE(one_job_and_settle());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A child stuck on the parent's absent threads is ended by the
        // alarm and seen below as killed.
        ::alarm(20);
        ::_exit(one_job_and_settle() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child was ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The parent's pool is as it was.
    EXPECT_TRUE(one_job_and_settle());
}

}  // namespace
}  // namespace mendrel
