// A single worker thread: one job at a time, handed over with Launch and
// collected with Sync.
#ifndef VOR_UTILS_THREAD_UTILS_H_
#define VOR_UTILS_THREAD_UTILS_H_

typedef enum {
  NOT_OK = 0,  // no thread, or being shut down
  OK,          // idle, ready for work
  WORK         // busy
} WebPWorkerStatus;

// The job: returns 0 on failure.
typedef int (*WebPWorkerHook)(void* data1, void* data2);

struct WebPWorkerImpl;

typedef struct {
  WebPWorkerImpl* impl_;     // null while no thread exists
  WebPWorkerStatus status_;  // read and written only under the mutex
  WebPWorkerHook hook;
  void* data1;
  void* data2;
  int had_error;             // sticky until the next Reset
} WebPWorker;

typedef struct {
  // Zeroes the record (status NOT_OK).
  void (*Init)(WebPWorker* const worker);
  // Makes sure the thread exists and is idle; 0 on failure.
  int (*Reset)(WebPWorker* const worker);
  // Waits for the running job; returns 1 unless a job failed.
  int (*Sync)(WebPWorker* const worker);
  // Hands the job to the thread and returns at once.
  void (*Launch)(WebPWorker* const worker);
  // Runs the job on the calling thread.
  void (*Execute)(WebPWorker* const worker);
  // Waits for the running job and destroys the thread.
  void (*End)(WebPWorker* const worker);
} WebPWorkerInterface;

// Replaces all six operations; 0 (and no change) when any is null.
int WebPSetWorkerInterface(const WebPWorkerInterface* const winterface);

const WebPWorkerInterface* WebPGetWorkerInterface(void);

#endif  // VOR_UTILS_THREAD_UTILS_H_
