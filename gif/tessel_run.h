// The state of one tessel run. The command line is read strictly left to
// right; everything the options and inputs read so far have decided lives in
// one Gt_Run, which every step of the front end receives explicitly.
#ifndef GIF_TESSEL_RUN_H_
#define GIF_TESSEL_RUN_H_

#include <sys/types.h>

#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "gif/tessel.h"

struct Clp_Parser;

enum Gt_Mode { BLANK_MODE = 0, MERGING, BATCHING, EXPLODING, INFOING };
enum Gt_Change { NO_CHANGE = 0, DELETING, INSERTING, APPENDING };
// What an option applies to, for the redundant and useless option warnings.
enum Gt_Scope { FRAME_SCOPE = 0, INPUT_SCOPE, OUTPUT_SCOPE };

struct Gt_FileId {
  dev_t dev;
  ino_t ino;
};

// A message from the reader, held until the input's messages are flushed so
// that repeats are counted instead of printed.
struct Gt_ReadMessage {
  int frame;  // -1 the stream, -2 the "plus more errors" line
  int is_error;
  std::string text;
  int count;
};

// One input's messages are capped together, whether they arise while it is
// read or when its frames are decoded later.
struct Gt_ReadCap {
  int distinct = 0;
  bool overflow = false;
};

// Information output: standard output, standard error (-II) or the -o file;
// a failed write is reported once per destination and counts as an error.
struct Gt_InfoOutput {
  FILE* file = nullptr;  // the -o file, when one is open
  std::string name;
  bool failed = false;
  bool stdout_failed = false;
};

struct Gt_Run {
  Clp_Parser* clp;
  const char* program_name;
  // -1 while the run goes on. A step that stops the run early (a fatal
  // error, --help) sets the exit status here and returns false.
  int exit_status;

  // ----- modes and general options
  int mode;  // Gt_Mode
  int explode_by_name_mode;
  int infoing;  // 0 off, 1 info only, 2 info on standard error beside the output
  int verbosing;
  int no_ignore_errors;
  int read_flags_extra;  // READ_ALLOW_TRAILING under --multifile/--nextfile
  int multifile, nextfile;
  int unoptimizing;

  // ----- frames
  Gt_Frame def_frame;          // what the options so far say about the next frames
  Gt_Frameset* frames;         // every frame selected so far
  Gt_Frameset* target;         // where new inputs' frames go (a frame change's nest)
  int first_input_frame;       // the current input's first frame in `frames`
  bool input_frames_whole;     // the current input's frames were added whole
  bool selection_made;
  const char* whole_once_name;
  int max_input_frames;

  // ----- the current input
  Gif_Stream* input;
  const char* input_name;
  bool any_input_named;
  std::vector<Gt_FileId> input_ids;  // files read, never written over in place
  std::map<std::string, FILE*> nextfile_files;
  // Frames and messages keep these names: a deque never moves its elements.
  std::deque<std::string> input_names;
  int unoptimize_warned;

  // ----- frame changes (--delete, --insert-before, --replace, --append)
  int frame_change;  // Gt_Change
  bool any_frame_change;
  Gif_Stream* change_input;
  int change_first;

  // ----- outputs
  Gt_OutputData def_output_data;     // what the options so far say
  Gt_OutputData active_output_data;  // what the next output uses
  bool output_pending;               // def_output_data changed since it was taken
  bool any_output_done;
  const char* current_output_landmark;
  Gt_ColorTransform* input_transforms;
  Gt_ColorTransform* output_transforms;
  Gt_ColorChange* last_color_change;  // consecutive --change-color extend it
  bool last_option_was_change_color;
  Gt_InfoOutput info_output;

  // ----- values parsed by the option types
  Gif_Color parsed_color;
  int parsed_dim[2];
  int parsed_pos[2];
  Gt_Crop parsed_crop;
  int parsed_extension_kind;

  // ----- messages
  int verbose_column;  // characters on the current verbose line
  std::vector<std::string> pending_kinds[3];  // options not used yet, by Gt_Scope
  int redundant_warned, useless_warned;
  std::vector<Gt_ReadMessage> read_messages;
  std::map<const Gif_Stream*, Gt_ReadCap> read_caps;
};

// Sets every field to its value before the first argument.
void gt_run_init(Gt_Run* run);
// Releases what the run owns: the frame list, files kept open for
// --nextfile, the information file and the option parser.
void gt_run_clear(Gt_Run* run);

#endif  // GIF_TESSEL_RUN_H_
