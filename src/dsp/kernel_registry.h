// How a kernel family lists its table: each entry once, with its portable
// member. The list gives the table's definitions (statically filled with
// the portable members), the first step of the family's initialiser, and
// the family's registry, which the identity tests walk so that every SIMD
// member has a test.
//
// A family's list is a macro LIST(ENTRY, ARRAY) whose items are
//   ENTRY(pointer, portable member)
//   ARRAY(pointer array, table of portable members of the same length)
// Arrays are copied from their table when the program starts.
#ifndef VOR_DSP_KERNEL_REGISTRY_H_
#define VOR_DSP_KERNEL_REGISTRY_H_

#include <cstddef>

typedef struct WebPKernelEntry {
  const char* name;          // the table entry, e.g. "VP8Transform"
  int (*is_portable)(void);  // 1 when the entry holds its portable member
} WebPKernelEntry;

typedef struct WebPKernelFamily {
  const char* name;  // the family's initialiser
  void (*init)(void);
  const WebPKernelEntry* entries;
  int num_entries;
} WebPKernelFamily;

// Every family of the library; *num receives their number.
const WebPKernelFamily* WebPKernelFamilies(int* num);

#define WEBP_KERNEL_SET_(slot, fn) slot = fn;
#define WEBP_KERNEL_SET_ARRAY_(slot, table)                        \
  static_assert(sizeof(slot) / sizeof(slot[0]) ==                  \
                sizeof(table) / sizeof(table[0]));                 \
  for (size_t i = 0; i < sizeof(slot) / sizeof(slot[0]); ++i) {    \
    slot[i] = table[i];                                            \
  }
#define WEBP_KERNEL_DEFINE_(slot, fn) decltype(slot) slot = fn;
#define WEBP_KERNEL_DEFINE_ARRAY_(slot, table)                          \
  decltype(slot) slot = {};                                             \
  [[maybe_unused]] static const bool slot##_filled_ = [] {              \
    WEBP_KERNEL_SET_ARRAY_(slot, table)                                 \
    return true;                                                        \
  }();
#define WEBP_KERNEL_TABLES(LIST) LIST(WEBP_KERNEL_DEFINE_, WEBP_KERNEL_DEFINE_ARRAY_)

#define WEBP_KERNEL_FILL_PORTABLE(LIST) LIST(WEBP_KERNEL_SET_, WEBP_KERNEL_SET_ARRAY_)

#define WEBP_KERNEL_ENTRY_(slot, fn) \
  {#slot, [] { return static_cast<int>(slot == fn); }},
#define WEBP_KERNEL_ENTRY_ARRAY_(slot, table)                          \
  {#slot, [] {                                                         \
     for (size_t i = 0; i < sizeof(slot) / sizeof(slot[0]); ++i) {     \
       if (slot[i] != table[i]) return 0;                              \
     }                                                                 \
     return 1;                                                         \
   }},
// Defines <init>Entries and <init>NumEntries, read by WebPKernelFamilies().
#define WEBP_KERNEL_REGISTRY(init, LIST)                                  \
  extern const WebPKernelEntry init##Entries[];                           \
  extern const int init##NumEntries;                                      \
  const WebPKernelEntry init##Entries[] = {                               \
      LIST(WEBP_KERNEL_ENTRY_, WEBP_KERNEL_ENTRY_ARRAY_)};                \
  const int init##NumEntries =                                            \
      static_cast<int>(sizeof(init##Entries) / sizeof(init##Entries[0]));

#endif  // VOR_DSP_KERNEL_REGISTRY_H_
