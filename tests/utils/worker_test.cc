/*
 * Drives the worker interface through its life cycle with a hook that counts its runs and returns
 * a chosen result. The fixture initialises the worker and sets the hook and its data; each test
 * then decides whether Reset gives it a thread before Launch, Sync or End. Job settings are
 * changed only while no job is running, because the hook reads them without a lock.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "src/utils/thread_utils.h"

namespace {

struct Job {
  std::atomic<int> runs{0};
  int result = 1;
  int delay_ms = 0;
};

// The return value is what the worker reports: 0 marks the job as failed and makes Sync return
// false.
int RunJob(void* data1, void* data2) {
  Job* const job = static_cast<Job*>(data1);
  if (job->delay_ms > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(job->delay_ms));
  }
  ++job->runs;
  *static_cast<int*>(data2) += 1;
  return job->result;
}

class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    iface_ = WebPGetWorkerInterface();
    iface_->Init(&worker_);
    worker_.hook = RunJob;
    worker_.data1 = &job_;
    worker_.data2 = &counter_;
  }
  // Some tests have already called End, so a second call must be harmless.
  void TearDown() override { iface_->End(&worker_); }
  const WebPWorkerInterface* iface_ = nullptr;
  WebPWorker worker_;
  Job job_;
  // A plain int suffices because it is read only after Sync has waited for the job.
  int counter_ = 0;
};

TEST_F(WorkerTest, LaunchSyncRunsEachJobOnce) {
  ASSERT_TRUE(iface_->Reset(&worker_));
  EXPECT_EQ(worker_.status_, OK);
  for (int i = 0; i < 50; ++i) {
    iface_->Launch(&worker_);
    EXPECT_TRUE(iface_->Sync(&worker_));
  }
  EXPECT_EQ(job_.runs, 50);
  EXPECT_EQ(counter_, 50);
  iface_->End(&worker_);
  EXPECT_EQ(worker_.impl_, nullptr);
  EXPECT_EQ(worker_.status_, NOT_OK);
}

TEST_F(WorkerTest, FailureIsStickyUntilReset) {
  ASSERT_TRUE(iface_->Reset(&worker_));
  job_.result = 0;
  iface_->Launch(&worker_);
  EXPECT_FALSE(iface_->Sync(&worker_));
  job_.result = 1;
  iface_->Launch(&worker_);
  // The hook would now succeed, so this failure can only come from the earlier job.
  EXPECT_FALSE(iface_->Sync(&worker_));  // still remembered
  EXPECT_TRUE(iface_->Reset(&worker_));
  iface_->Launch(&worker_);
  EXPECT_TRUE(iface_->Sync(&worker_));
}

TEST_F(WorkerTest, WithoutThread) {
  // Sync and End on a worker that never got a thread.
  EXPECT_TRUE(iface_->Sync(&worker_));
  iface_->End(&worker_);
  EXPECT_EQ(worker_.impl_, nullptr);
  // Synchronous execution reports its failure through Sync.
  job_.result = 0;
  iface_->Execute(&worker_);
  EXPECT_EQ(job_.runs, 1);
  EXPECT_FALSE(iface_->Sync(&worker_));
  // Launch without a thread does nothing.
  iface_->Launch(&worker_);
  EXPECT_EQ(job_.runs, 1);
}

TEST_F(WorkerTest, EndAndResetWaitForRunningJob) {
  ASSERT_TRUE(iface_->Reset(&worker_));
  job_.delay_ms = 50;
  iface_->Launch(&worker_);
  EXPECT_TRUE(iface_->Reset(&worker_));  // busy: waits like Sync
  // No Sync was called, so seeing the run here proves that Reset waited for the 50 ms job.
  EXPECT_EQ(job_.runs, 1);
  iface_->Launch(&worker_);
  iface_->End(&worker_);
  // End must likewise let the launched job finish before the thread goes away.
  EXPECT_EQ(job_.runs, 2);
  EXPECT_EQ(worker_.impl_, nullptr);
  // A worker can be restarted after End.
  job_.delay_ms = 0;
  ASSERT_TRUE(iface_->Reset(&worker_));
  iface_->Launch(&worker_);
  EXPECT_TRUE(iface_->Sync(&worker_));
  EXPECT_EQ(job_.runs, 3);
}

TEST(WorkerInterfaceTest, ReplaceRefusesNullOperations) {
  // Copied by value, so the comparison and the final restore do not depend on the live table.
  const WebPWorkerInterface saved = *WebPGetWorkerInterface();
  WebPWorkerInterface partial = saved;
  partial.Execute = nullptr;
  EXPECT_FALSE(WebPSetWorkerInterface(&partial));
  EXPECT_FALSE(WebPSetWorkerInterface(nullptr));
  // A refused replacement must leave the installed operations untouched.
  EXPECT_EQ(WebPGetWorkerInterface()->Execute, saved.Execute);
  EXPECT_TRUE(WebPSetWorkerInterface(&saved));
}

}  // namespace
