/*
 * Prints the program's fixed texts: a short usage hint on stderr for bad arguments, and the full
 * help and version on stdout when asked for. None of these functions ends the run or sets an exit
 * status. The callers do that straight afterwards through stop_run, with 1 after the hint and 0
 * after the other two. The option list is plain text with no tie to the option parser, so a new or
 * changed option has to be entered here by hand as well.
 */
#include "gif/tessel_help.h"

#include <cstdio>

#include "gif/tessel_messages.h"
#include "gif/tessel_run.h"

namespace {

// Holds the number alone; print_version puts the program's name in front. Both the characters and
// the pointer are const, so nothing can redirect it at run time.
const char* const kVersion = "1.0.2";

}  // namespace

// Callers print the specific error first, where they have one, and then call this for the general
// hint. It reads run->program_name, which run_tessel fills in right after creating the parser and
// before the first argument is read.
void short_usage(Gt_Run* run) {
  // Any progress line still open under --verbose is closed first, so the hint does not run on from
  // it.
  end_verbose_line(run);
  // Goes to stderr because stdout may be carrying a GIF: merge mode writes its result there. The
  // name appears twice, once for the usage line and once in the suggested command, hence the two
  // identical arguments.
  fprintf(stderr, "Usage: %s [OPTION | FILE | FRAME]...\nTry '%s --help' for more information.\n",
          run->program_name, run->program_name);
}

// Writes to stdout, since the help is the result the user asked for and can be piped into a pager.
// Nothing is read from the run except the program name, so the text is the same whichever options
// came before --help.
void usage(Gt_Run* run) {
  // The adjacent literals form one format string. A missing \n joins two entries on one line, and
  // a stray comma would end the format early. It goes to plain printf, so the %< and %> quoting of
  // the error messages does not work here, and a literal percent is doubled: the geometry entry's
  // "! %% < >" prints as "! % < >". Descriptions start after 32 characters; an option too long for
  // that puts its description on the next line. The defaults quoted, 20 for --lossy and 8 for
  // --threads, repeat numbers set in apply_option and must change with them.
  printf(
      "'%s' edits and writes GIF images and animations.\n\n"
      "Usage: %s [OPTION | FILE | FRAME]...\n\n"
      "Mode options: at most one, before any filename.\n"
      "  -m, --merge                   Merge mode: combine inputs, write stdout.\n"
      "  -b, --batch                   Batch mode: modify inputs, write back to\n"
      "                                same filenames.\n"
      "  -e, --explode                 Explode mode: write frames as separate files.\n"
      "  -E, --explode-by-name         Explode mode, but name files by frame name.\n\n"
      "General options: Also --no-OPTION for info and verbose.\n"
      "  -I, --info                    Print info about input GIFs. Two -I's means\n"
      "                                normal output is not suppressed.\n"
      "      --color-info, --cinfo     --info plus colormap details.\n"
      "      --extension-info, --xinfo --info plus extension details.\n"
      "      --size-info, --sinfo      --info plus compression information.\n"
      "  -V, --verbose                 Prints progress information.\n"
      "  -h, --help                    Print this message and exit.\n"
      "      --version                 Print version number and exit.\n"
      "  -o, --output FILE             Write output to FILE.\n"
      "  -w, --no-warnings             Don't report warnings.\n"
      "      --no-ignore-errors        Quit on very erroneous input GIFs.\n"
      "      --conserve-memory         Conserve memory at the expense of speed.\n"
      "      --multifile               Support concatenated GIF files.\n"
      "      --nextfile                Read the next GIF of a file at each mention.\n\n"
      "Frame selections:               #num, #num1-num2, #num1-, #name\n\n"
      "Frame change options:\n"
      "  --delete FRAMES               Delete FRAMES from input.\n"
      "  --insert-before FRAME GIFS    Insert GIFS before FRAMES in input.\n"
      "  --append GIFS                 Append GIFS to input.\n"
      "  --replace FRAMES GIFS         Replace FRAMES with GIFS in input.\n"
      "  --done                        Done with frame changes.\n\n"
      "Image options: Also --no-OPTION and --same-OPTION.\n"
      "  -B, --background COL          Make COL the background color.\n"
      "      --crop X,Y+WxH, --crop X,Y-X2,Y2\n"
      "                                Crop the image.\n"
      "      --crop-transparency       Crop transparent borders off the image.\n"
      "      --flip-horizontal, --flip-vertical\n"
      "                                Flip the image.\n"
      "  -i, --interlace               Turn on interlacing.\n"
      "  -S, --logical-screen WxH      Set logical screen to WxH.\n"
      "  -p, --position X,Y            Set frame position to (X,Y).\n"
      "      --rotate-90, --rotate-180, --rotate-270, --no-rotate\n"
      "                                Rotate the image.\n"
      "  -t, --transparent COL         Make COL transparent.\n\n"
      "Extension options:\n"
      "  -x, --app-extension N D       Add an app extension named N with data D.\n"
      "  -c, --comment TEXT            Add a comment before the next frame.\n"
      "      --extension N D           Add an extension number N with data D.\n"
      "  -n, --name TEXT               Set next frame's name.\n"
      "      --no-comments, --no-names, --no-extensions\n"
      "                                Remove comments (names, extensions) from input.\n\n"
      "Animation options: Also --no-OPTION and --same-OPTION.\n"
      "  -d, --delay TIME              Set frame delay to TIME (in 1/100sec).\n"
      "  -D, --disposal METHOD         Set frame disposal to METHOD.\n"
      "  -l, --loopcount[=N]           Set loop extension to N (default forever).\n\n"
      "Whole-GIF options: Also --no-OPTION.\n"
      "  -O, --optimize[=LEVEL]        Optimize output GIFs (LEVEL 1, 2 or 3; add\n"
      "                                =keep-empty to keep frames that change nothing).\n"
      "  -U, --unoptimize              Unoptimize input GIFs.\n"
      "      --change-color COL1 COL2  Change COL1 to COL2.\n"
      "      --transform-colormap CMD  Transform each output colormap by shell CMD.\n"
      "      --careful                 Write larger GIFs that avoid bugs in other\n"
      "                                programs.\n"
      "      --lossy[=LOSSINESS]       Alter image colors to shrink output file size\n"
      "                                (default lossiness 20).\n"
      "  -k, --colors NUM              Reduce the number of colors to NUM.\n"
      "      --color-method METHOD     Set method for choosing reduced colors:\n"
      "                                diversity, blend-diversity, median-cut.\n"
      "  -f, --dither[=METHOD]         Dither image after changing colormap:\n"
      "                                floyd-steinberg (default), ordered, o3, o4,\n"
      "                                o8, ro64, diagonal, halftone[,S[,N]],\n"
      "                                sqhalftone[,S[,N]], none.\n"
      "      --gamma G                 Set gamma for color reduction (number or srgb).\n"
      "      --use-colormap CMAP       Set output GIF's colormap to CMAP, which can\n"
      "                                be 'web', 'gray', 'bw', or a GIF file.\n"
      "      --gray                    Same as --use-colormap gray.\n"
      "      --resize WxH              Resize the output GIF to at most WxH\n"
      "                                (_ or 0 keeps proportions).\n"
      "      --resize-width W, --resize-height H\n"
      "                                Resize to width W or height H, proportionally.\n"
      "      --resize-fit WxH          Shrink to fit within WxH, keeping proportions.\n"
      "      --resize-touch WxH        Fit WxH exactly in one dimension, keeping\n"
      "                                proportions (also -width and -height forms).\n"
      "      --resize-geometry GEOM    Resize by a geometry: WxH with ! %% < > ^.\n"
      "      --scale XFACTOR[xYFACTOR] Scale the output GIF by the factors.\n"
      "      --resize-method METHOD    Set resizing method: point, box, mix (default),\n"
      "                                catrom, mitchell, lanczos2, lanczos3.\n"
      "      --resize-colors N         Resize may add colors up to N in total.\n"
      "  -j, --threads[=N]             Use N threads for resizing (default 8).\n",
      run->program_name, run->program_name);
}

// Takes no run, so the output does not depend on anything read so far. The name is fixed as
// "tessel" here, while the usage texts show the name the program was started under; a renamed copy
// still reports itself the same way.
void print_version() {
  // Name and number have the first line to themselves, so a script can take the version from that
  // line alone.
  printf("tessel %s\n", kVersion);
  // This text is itself the format string and has no arguments, so a percent sign added to it
  // would have to be doubled.
  printf("This is free software; see the source for copying conditions.\n"
         "There is NO warranty, not even for merchantability or fitness for a\n"
         "particular purpose.\n");
}
