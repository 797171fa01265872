/*
 * Runs jobs one at a time on a dedicated pthread, with one mutex and condition variable shared by
 * owner and thread. Launch, Sync and End go through ChangeState, which waits for the thread to be
 * idle before setting a status; ThreadLoop sleeps on OK, runs the hook on WORK and returns on
 * NOT_OK. Init comes first, then Reset, which creates the thread; End joins it and frees the
 * state.
 */
#include "src/utils/thread_utils.h"

#include <pthread.h>

#include <cstring>

#include "src/utils/utils.h"

struct WebPWorkerImpl {
  pthread_mutex_t mutex_;
  pthread_cond_t condition_;
  pthread_t thread_;
};

static void Execute(WebPWorker* const worker) {
  if (worker->hook != nullptr) {
    // The OR keeps an earlier failure: a hook returning 0 sets 1, and a later success leaves it at
    // 1.
    worker->had_error |= !worker->hook(worker->data1, worker->data2);
  }
}

static void* ThreadLoop(void* ptr) {
  WebPWorker* const worker = static_cast<WebPWorker*>(ptr);
  WebPWorkerImpl* const impl = worker->impl_;
  int done = 0;
  while (!done) {
    pthread_mutex_lock(&impl->mutex_);
    // A wait can return without a signal, so the status is tested again. The thread waits only on
    // OK and the owner only on other states, so one condition serves both.
    while (worker->status_ == OK) {
      pthread_cond_wait(&impl->condition_, &impl->mutex_);
    }
    if (worker->status_ == WORK) {
      // The mutex stays held while the job runs, so an owner entering ChangeState blocks until it
      // is finished.
      WebPGetWorkerInterface()->Execute(worker);
      worker->status_ = OK;
    } else if (worker->status_ == NOT_OK) {
      done = 1;
    }
    // Wakes the owner waiting in ChangeState.
    pthread_cond_signal(&impl->condition_);
    pthread_mutex_unlock(&impl->mutex_);
  }
  return nullptr;
}

// Waits for the thread to be idle, then moves it to `new_status`.
static void ChangeState(WebPWorker* const worker, WebPWorkerStatus new_status) {
  WebPWorkerImpl* const impl = worker->impl_;
  if (impl == nullptr) return;
  pthread_mutex_lock(&impl->mutex_);
  if (worker->status_ >= OK) {
    while (worker->status_ != OK) {
      pthread_cond_wait(&impl->condition_, &impl->mutex_);
    }
    if (new_status != OK) {
      worker->status_ = new_status;
      pthread_cond_signal(&impl->condition_);
    }
  }
  pthread_mutex_unlock(&impl->mutex_);
}

static void Init(WebPWorker* const worker) {
  memset(worker, 0, sizeof(*worker));
  worker->status_ = NOT_OK;
}

static int Sync(WebPWorker* const worker) {
  ChangeState(worker, OK);
  return !worker->had_error;
}

static int Reset(WebPWorker* const worker) {
  int ok = 1;
  worker->had_error = 0;
  if (worker->status_ < OK) {
    WebPWorkerImpl* const impl =
        static_cast<WebPWorkerImpl*>(WebPSafeCalloc(1, sizeof(WebPWorkerImpl)));
    if (impl == nullptr) return 0;
    if (pthread_mutex_init(&impl->mutex_, nullptr) != 0) {
      WebPSafeFree(impl);
      return 0;
    }
    if (pthread_cond_init(&impl->condition_, nullptr) != 0) {
      pthread_mutex_destroy(&impl->mutex_);
      WebPSafeFree(impl);
      return 0;
    }
    worker->impl_ = impl;
    // ThreadLoop takes this mutex first, so it cannot read the status before it is OK; on NOT_OK
    // it would exit at once.
    pthread_mutex_lock(&impl->mutex_);
    ok = (pthread_create(&impl->thread_, nullptr, ThreadLoop, worker) == 0);
    if (ok) worker->status_ = OK;
    pthread_mutex_unlock(&impl->mutex_);
    if (!ok) {
      pthread_mutex_destroy(&impl->mutex_);
      pthread_cond_destroy(&impl->condition_);
      WebPSafeFree(impl);
      worker->impl_ = nullptr;
      return 0;
    }
  } else if (worker->status_ > OK) {
    ok = Sync(worker);
  }
  return ok;
}

static void Launch(WebPWorker* const worker) { ChangeState(worker, WORK); }

static void End(WebPWorker* const worker) {
  WebPWorkerImpl* const impl = worker->impl_;
  if (impl == nullptr) return;
  ChangeState(worker, NOT_OK);
  // Joined before the destroys because the thread still signals and unlocks on its way out.
  pthread_join(impl->thread_, nullptr);
  pthread_mutex_destroy(&impl->mutex_);
  pthread_cond_destroy(&impl->condition_);
  WebPSafeFree(impl);
  worker->impl_ = nullptr;
}

static WebPWorkerInterface g_worker_interface = {Init,   Reset,   Sync,
                                                 Launch, Execute, End};

int WebPSetWorkerInterface(const WebPWorkerInterface* const winterface) {
  if (winterface == nullptr || winterface->Init == nullptr ||
      winterface->Reset == nullptr || winterface->Sync == nullptr ||
      winterface->Launch == nullptr || winterface->Execute == nullptr ||
      winterface->End == nullptr) {
    return 0;
  }
  // Copied in place, so pointers already returned by WebPGetWorkerInterface see the new functions.
  g_worker_interface = *winterface;
  return 1;
}

const WebPWorkerInterface* WebPGetWorkerInterface(void) {
  return &g_worker_interface;
}
