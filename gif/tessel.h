// Records and helpers of the tessel front end: frame lists, crops, output
// settings, output assembly, geometric transforms, colour transforms, info
// printing and diagnostics.
#ifndef GIF_TESSEL_H_
#define GIF_TESSEL_H_

#include <cstdarg>
#include <cstdio>

#include "gif/gif.h"

struct Clp_Parser;
struct Gt_Frameset;

struct Gt_Crop {
  int ready;              // 0 not computed, 1 valid, 2 unusable
  int transparent_edges;  // crop to the non-transparent area
  int spec_x, spec_y, spec_w, spec_h;  // w, h <= 0: up to the edge minus that
  int x, y, w, h;
  int left_offset, top_offset;
};

struct Gt_Frame {
  Gif_Stream* stream;
  Gif_Image* image;
  int use;  // 1 normal, 0 deleted, -1 replaced by its nested frames

  const char* name;
  int no_name;
  Gif_Comment* comment;
  int no_comments;

  // haspixel: 0 keep, 1 make this RGB transparent, 2 make index `pixel`
  // transparent, 255 remove transparency.
  Gif_Color transparent;
  int interlacing;  // -1 keep
  int left, top;    // -1 keep
  Gt_Crop* crop;
  int left_offset, top_offset;
  int delay, disposal;  // -1 keep

  Gt_Frameset* nest;
  int explode_by_name;
  int no_extensions, no_app_extensions;
  Gif_Extension* extensions;

  int flip_horizontal, flip_vertical;
  int info_flags;  // 1 colormaps, 2 extensions, 4 compressed sizes
  int position_is_offset;
  int total_crop;
  int rotation;  // 0 none, 1 90, 2 180, 3 270 degrees clockwise

  const char* input_filename;
};

struct Gt_Frameset {
  int count;
  int cap;
  Gt_Frame* f;
};

struct Gt_ColorTransform;
typedef void (*Gt_ColorTransformFunc)(Gif_Colormap* colormap, void* data);
struct Gt_ColorTransform {
  Gt_ColorTransform* prev;
  Gt_ColorTransform* next;
  Gt_ColorTransformFunc func;
  void* data;
};

struct Gt_ColorChange {
  Gt_ColorChange* next;
  Gif_Color old_color;  // haspixel 2: an index in `pixel`
  Gif_Color new_color;
};

struct Gt_OutputData {
  const char* output_name;  // null: standard output
  const char* active_output_name;
  int screen_width, screen_height;  // -1 keep
  Gif_Color background;             // haspixel 0 derive, 1 RGB, 2 index
  long loopcount;                   // -2 keep, -1 none, 0 forever, n
  int colormap_size;
  Gif_Colormap* colormap_fixed;
  int colormap_algorithm;
  int colormap_needs_transparency;
  int dither_type;
  const uint8_t* dither_data;  // ordered dithers: the matrix (see quantize.h)
  const char* dither_name;
  int colormap_gamma_type;
  double colormap_gamma;
  int optimizing;  // level in the low 16 bits; 0x10000 keeps empty frames
  int scaling;     // 0 none, 1 resize, 2 scale
  int resize_width, resize_height, resize_flags;
  double scale_x, scale_y;
  int scale_method;
  int scale_colors;
  int conserve_memory;  // 1 on, -1 forced off, 0 automatic
};

// ----- process-wide settings (the front end sets them; the library reads them)

extern Gif_CompressInfo gif_write_info;
extern int no_warnings;
extern int error_count;
extern int warn_local_colormaps;  // 1 warn once, 2 warned, 0 never
extern int thread_count;
extern Gif_ReadErrorHandler gt_read_error_handler;  // for decodes during assembly

// ----- diagnostics
// Every message reaches the sink as one finished text (prefix, landmark,
// newline); the front end prints it. Texts use the option parser's
// placeholders (%< %> %, %O).

typedef void (*Gt_MessageSink)(const char* text);
void gt_set_message_sink(Gt_MessageSink sink, Clp_Parser* clp, const char* program_name);
const char* gt_program_name();
Clp_Parser* gt_parser();
void fatal_error(const char* format, ...);  // exits with status 1
// The message of fatal_error alone: the caller ends the run.
void vfatal_message(const char* format, va_list ap);
void lerror(const char* landmark, const char* format, ...);
void lwarning(const char* landmark, const char* format, ...);
void lmessage(const char* landmark, const char* format, ...);  // neither error nor warning
void error(const char* format, ...);
void warning(const char* format, ...);
void vmessage(int kind, const char* landmark, const char* format, va_list ap);
// Warns with the long text the first time and the short one afterwards.
void warn_once(int* seen, const char* landmark, const char* long_text, const char* short_text);

// ----- frame lists

Gt_Frameset* new_frameset(int initial_cap);
Gt_Frame* add_frame(Gt_Frameset* fset, Gif_Stream* stream, Gif_Image* image,
                    const Gt_Frame* prototype);
void clear_def_frame_once_options(Gt_Frame* def_frame);
// Drops frames [from, count) with their references (and nested lists).
void clear_frameset(Gt_Frameset* fset, int from);
void delete_frameset(Gt_Frameset* fset);
Gt_Crop* copy_crop(const Gt_Crop* crop);

// ----- output assembly

// Builds a new stream from frames f1..f2 (f2 < 0: the last). compress_immediately:
// 1 compress as merged, 0 keep rasters, -1 keep rasters always. Null (after
// the error) when no frame is left.
Gif_Stream* merge_frame_interval(Gt_Frameset* frames, int f1, int f2, Gt_OutputData* output,
                                 int compress_immediately, int* huge_stream);
int merge_colormap_if_possible(Gif_Colormap* dest, Gif_Colormap* src);
// Resets the computed rectangles of the crops of frames f1..f2 (f2 < 0: to
// the end) so the next output recomputes them.
void unmark_crops(Gt_Frameset* frames, int f1, int f2);

// ----- geometric transforms

// Positions and sizes computed in wider arithmetic land in the 16-bit fields.
inline uint16_t clamp16(long v) { return (uint16_t)(v < 0 ? 0 : v > 65535 ? 65535 : v); }

int crop_image(Gif_Image* image, Gt_Frame* frame, int preserve_total_crop);
void flip_image(Gif_Image* image, Gt_Frame* frame, int screen_width, int screen_height,
                int is_vert);
void rotate_image(Gif_Image* image, Gt_Frame* frame, int screen_width, int screen_height,
                  int rotation);

// ----- colours and colormaps

// Index of the colour in the colormap, or -1 with a warning ("%s color not
// in colormap" / "%s color out of range") naming `what`.
int find_color_or_error(const Gif_Color* color, const Gif_Stream* stream,
                        const Gif_Colormap* colormap, const char* landmark, const char* what);
// "web", "gray", "grey", "bw" or a file (GIF or text). Null after an error.
Gif_Colormap* read_colormap_file(const char* name, FILE* f);
Gif_Colormap* fixed_colormap(const char* name);
// "#RGB" / "#RRGGBB" at s (any multiple of three digits; each channel uses its
// first one or two digits), with haspixel 0. Sets *end after the digits.
bool parse_hex_color(const char* s, Gif_Color* color, const char** end);
// Text colormap: lines of three numbers or #RGB/#RRGGBB. Null when none.
Gif_Colormap* read_text_colormap(FILE* f, const char* landmark);

Gt_ColorTransform* append_color_transform(Gt_ColorTransform* list, Gt_ColorTransformFunc func,
                                          void* data);
Gt_ColorTransform* delete_color_transforms(Gt_ColorTransform* list, Gt_ColorTransformFunc func);
void apply_color_transforms(Gt_ColorTransform* list, Gif_Stream* stream);
void color_change_transformer(Gif_Colormap* colormap, void* data);
void pipe_color_transformer(Gif_Colormap* colormap, void* command);

// ----- information printing

void stream_info(FILE* where, Gif_Stream* stream, const char* filename, int flags);
// `number` is the image's index in its stream.
void image_info(FILE* where, Gif_Image* image, int number, int flags);
// Prints bytes with C-style escapes for non-printable ones.
void print_escaped(FILE* where, const char* text, int length);

#endif  // GIF_TESSEL_H_
