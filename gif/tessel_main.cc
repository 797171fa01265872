// tessel: edits and writes GIF images and animations. Reads its command line
// strictly left to right; see --help.
#include <new>

#include "gif/tessel_options.h"
#include "gif/tessel_run.h"
#include "gif/unfinished.h"

int main(int argc, char** argv) {
  gt_install_unfinished_cleanup();
  std::set_new_handler([] { gt_out_of_memory(); });
  try {
    // Static: the streams and lists the run still points to when the process
    // ends are released by the exit itself.
    static Gt_Run run;
    return run_tessel(&run, argc, argv);
  } catch (const std::bad_alloc&) {
    gt_out_of_memory();
  }
}
