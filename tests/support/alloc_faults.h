// Allocation-failure injection for the test builds of the programs (never
// linked into the programs that ship). The environment chooses the fault:
//   VOR_ALLOC_FAIL_AT=N     the N-th counted allocation fails (1-based)
//   VOR_ALLOC_COUNT_FILE=P  at exit, the number of counted allocations is
//                           written to P (so a sweep knows how far to go)
// Counted are the codec library's checked allocators (built with
// VOR_ALLOC_FAULTS), every C++ operator new of the program, and any other
// allocator that calls AllocFaultShouldFail().
#ifndef VOR_TESTS_SUPPORT_ALLOC_FAULTS_H_
#define VOR_TESTS_SUPPORT_ALLOC_FAULTS_H_

// Counts one allocation; true when this one must fail.
bool AllocFaultShouldFail();

#endif  // VOR_TESTS_SUPPORT_ALLOC_FAULTS_H_
