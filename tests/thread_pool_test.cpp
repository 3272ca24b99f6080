#include "base/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quarlix {
namespace {

TEST(ThreadPoolTest, WaitingGivesTheTaskResultOrItsFailure) {
  for (const unsigned threads : {0u, 1u, 3u}) {
    ThreadPool pool(threads);
    int result = 0;
    ThreadPool::Task good;
    good.work = [&] { result = 42; };
    ThreadPool::Task bad;
    bad.work = [] { throw std::runtime_error("task failed"); };
    pool.Submit(good);
    pool.Submit(bad);
    pool.Wait(good);
    EXPECT_EQ(result, 42) << threads << " threads";
    EXPECT_THROW(pool.Wait(bad), std::runtime_error) << threads << " threads";
  }
}

// Awaiting leaves the queued tasks to the pool's threads, even the one awaited,
// and gives its failure.
TEST(ThreadPoolTest, AwaitingRunsNoTaskOnTheCaller) {
  ThreadPool pool(1);
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<std::thread::id> ranOn(8);
  std::vector<ThreadPool::Task> tasks(ranOn.size());
  for (size_t i = 0; i < tasks.size(); ++i) {
    tasks[i].work = [&ranOn, i] {
      ranOn[i] = std::this_thread::get_id();
      if (i == 3) throw std::runtime_error("task failed");
    };
    pool.Submit(tasks[i]);
  }
  for (size_t i = tasks.size(); i-- > 0;) {
    if (i == 3) {
      EXPECT_THROW(pool.Await(tasks[i]), std::runtime_error);
    } else {
      pool.Await(tasks[i]);
    }
    EXPECT_NE(ranOn[i], caller) << i;
  }
}

// A task submitted again while it runs has run only once every submission
// has: the end of its first run does not count for the second.
TEST(ThreadPoolTest, WaitingCoversEverySubmissionOfATask) {
  for (const unsigned threads : {0u, 2u}) {
    ThreadPool pool(threads);
    std::atomic<int> runs{0};
    ThreadPool::Task task;
    task.work = [&] {
      if (++runs < 5) pool.Submit(task);
    };
    pool.Submit(task);
    pool.Wait(task);
    EXPECT_EQ(runs.load(), 5) << threads << " threads";
    EXPECT_TRUE(pool.Done(task)) << threads << " threads";
  }
}

TEST(ThreadPoolTest, TasksLeftQueuedRunBeforeThePoolEnds) {
  std::atomic<int> runs{0};
  std::vector<ThreadPool::Task> tasks(8);
  {
    ThreadPool pool(0);  // nobody runs them but the pool's end
    for (auto& task : tasks) {
      task.work = [&] { ++runs; };
      pool.Submit(task);
    }
  }
  EXPECT_EQ(runs.load(), 8);
}

TEST(ThreadPoolTest, TheSharedPoolEndsWithItsLastHolder) {
  std::weak_ptr<ThreadPool> seen;
  {
    const auto first = ThreadPool::Shared();
    const auto second = ThreadPool::Shared();
    EXPECT_EQ(first, second);
    seen = first;
    ThreadPool::Task task;
    task.work = [] {};
    first->Submit(task);
    first->Wait(task);
  }
  // Its threads were joined here, by the last holder, and not at the
  // process's end, when a library being unloaded can no longer join them.
  EXPECT_TRUE(seen.expired());
}

}  // namespace
}  // namespace quarlix
