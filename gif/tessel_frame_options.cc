// Options for the next frames (position, timing, transparency, crop,
// flips and rotations, names, comments, extensions) and for the next inputs
// (--unoptimize, --change-color).
#include <cstring>

#include "gif/clp.h"
#include "gif/tessel.h"
#include "gif/tessel_help.h"
#include "gif/tessel_messages.h"
#include "gif/tessel_option_types.h"
#include "gif/tessel_options.h"
#include "gif/tessel_run.h"

namespace {

// Walks to the null link at the end and stores there, so an empty list needs no special case and
// extensions keep their command-line order.
void add_extension_to_def_frame(Gt_Run* run, Gif_Extension* e) {
  Gif_Extension** p = &run->def_frame.extensions;
  while (*p) p = &(*p)->next;
  *p = e;
}

}  // namespace

// Frame options change run->def_frame, the template handed to add_frame, so they act on frames
// added later. For several fields -1 stands for "same", apart from any value the user can give.
// The mark_option calls record what was set, and finish_command_line reports what went unused.
bool frame_or_input_option(Gt_Run* run, int opt) {
  Clp_Parser* clp = run->clp;
  switch (opt) {
    case INTERLACE_OPT:
      mark_option(run, FRAME_SCOPE, "interlace");
      run->def_frame.interlacing = clp->negated ? 0 : 1;
      break;
    case SAME_INTERLACE_OPT:
      mark_option(run, FRAME_SCOPE, "interlace");
      run->def_frame.interlacing = -1;
      break;
    case DISPOSAL_OPT:
      mark_option(run, FRAME_SCOPE, "disposal");
      // GIF stores disposal in three bits, hence 0 to 7. A bad value is reported but leaves the
      // template as it was, and reading goes on.
      if (clp->negated) run->def_frame.disposal = 0;
      else if (clp->val.i < 0 || clp->val.i > 7) error("disposal must be between 0 and 7");
      else run->def_frame.disposal = clp->val.i;
      break;
    case SAME_DISPOSAL_OPT:
      mark_option(run, FRAME_SCOPE, "disposal");
      run->def_frame.disposal = -1;
      break;
    case DELAY_OPT:
      mark_option(run, FRAME_SCOPE, "delay");
      if (clp->negated) run->def_frame.delay = 0;
      else if (clp->val.i < 0 || clp->val.i > 65535) {
        Clp_OptionError(clp, "%<%O%> must be between 0 and 65535");
        short_usage(run);
        return stop_run(run, 1);
      } else run->def_frame.delay = clp->val.i;
      break;
    case SAME_DELAY_OPT:
      mark_option(run, FRAME_SCOPE, "delay");
      run->def_frame.delay = -1;
      break;
    case TRANSPARENT_OPT:
      mark_option(run, FRAME_SCOPE, "transparency");
      // Two markers must stay distinct: 255 asks for no transparency, 0 for leaving the input's
      // own setting.
      if (clp->negated) run->def_frame.transparent.haspixel = 255;
      else run->def_frame.transparent = run->parsed_color;
      break;
    case SAME_TRANSPARENT_OPT:
      mark_option(run, FRAME_SCOPE, "transparency");
      run->def_frame.transparent.haspixel = 0;
      break;
    case COMMENT_OPT:
      // Passes true, as the extension and color change cases do; these three add to a list where
      // the others overwrite.
      mark_option(run, FRAME_SCOPE, "comment", true);
      if (!run->def_frame.comment) run->def_frame.comment = Gif_NewComment();
      Gif_AddComment(run->def_frame.comment, clp->val.s, -1);
      break;
    case NO_COMMENTS_OPT:
      // Separate from the comment list, so "--no-comments -c hi" keeps both the flag and the new
      // comment.
      run->def_frame.no_comments = 1;
      break;
    case SAME_COMMENTS_OPT:
      run->def_frame.no_comments = 0;
      break;
    case NAME_OPT:
      mark_option(run, FRAME_SCOPE, "name");
      run->def_frame.name = clp->val.s;
      break;
    case NO_NAMES_OPT:
      mark_option(run, FRAME_SCOPE, "name");
      run->def_frame.no_name = 1;
      // Drops a name given earlier on the line; --same-names clears the flag but does not bring
      // that name back.
      run->def_frame.name = nullptr;
      break;
    case SAME_NAMES_OPT:
      run->def_frame.no_name = 0;
      break;
    case POSITION_OPT:
      mark_option(run, FRAME_SCOPE, "position");
      run->def_frame.left = clp->negated ? 0 : run->parsed_pos[0];
      run->def_frame.top = clp->negated ? 0 : run->parsed_pos[1];
      break;
    case SAME_POSITION_OPT:
      mark_option(run, FRAME_SCOPE, "position");
      run->def_frame.left = run->def_frame.top = -1;
      break;
    case CROP_OPT:
      mark_option(run, FRAME_SCOPE, "crop");
      if (clp->negated) {
        run->def_frame.crop = nullptr;
      } else {
        // Read before the pointer is replaced, so "--crop-transparency --crop 1,1+5x5" keeps its
        // transparent edges.
        bool te = run->def_frame.crop && run->def_frame.crop->transparent_edges;
        run->def_frame.crop = copy_crop(&run->parsed_crop);
        run->def_frame.crop->transparent_edges = te;
      }
      break;
    case SAME_CROP_OPT:
      mark_option(run, FRAME_SCOPE, "crop");
      run->def_frame.crop = nullptr;
      break;
    case CROP_TRANSPARENCY_OPT:
      if (clp->negated) {
        if (run->def_frame.crop) {
          // Works on a fresh copy, so whatever still holds the earlier crop sees no change.
          run->def_frame.crop = copy_crop(run->def_frame.crop);
          run->def_frame.crop->transparent_edges = 0;
          // A crop with all four numbers zero existed just for its transparent edges, so nothing
          // is left of it. After "--crop 2,3+10x10" the numbers are set and the crop stays.
          if (run->def_frame.crop->spec_w == 0 && run->def_frame.crop->spec_h == 0 &&
              run->def_frame.crop->spec_x == 0 && run->def_frame.crop->spec_y == 0)
            run->def_frame.crop = nullptr;
        }
      } else {
        Gt_Crop c;
        memset(&c, 0, sizeof(c));
        if (run->def_frame.crop) c = *run->def_frame.crop;
        c.transparent_edges = 1;
        c.ready = 0;
        // c lives on the stack, so the template needs a copy that outlasts this block.
        run->def_frame.crop = copy_crop(&c);
      }
      break;
    case FLIP_HORIZ_OPT:
      mark_option(run, FRAME_SCOPE, "flip");
      run->def_frame.flip_horizontal = !clp->negated;
      break;
    case FLIP_VERT_OPT:
      mark_option(run, FRAME_SCOPE, "flip");
      run->def_frame.flip_vertical = !clp->negated;
      break;
    case NO_FLIP_OPT:
      mark_option(run, FRAME_SCOPE, "flip");
      run->def_frame.flip_horizontal = run->def_frame.flip_vertical = 0;
      break;
    case ROTATE_90_OPT:
    case ROTATE_180_OPT:
    case ROTATE_270_OPT:
    case NO_ROTATE_OPT:
      mark_option(run, FRAME_SCOPE, "rotation");
      // Counts quarter turns and replaces the earlier value: --rotate-90 twice still gives 1, not
      // 2.
      run->def_frame.rotation = opt == ROTATE_90_OPT ? 1 : opt == ROTATE_180_OPT ? 2 : opt == ROTATE_270_OPT ? 3 : 0;
      break;
    case EXTENSION_OPT:
    case APP_EXTENSION_OPT: {
      mark_option(run, FRAME_SCOPE, "extension", true);
      const char* first = clp->val.s;
      // 255 is GIF's label for application extensions, which carry an identifier; other kinds are
      // created without one.
      int kind = opt == EXTENSION_OPT ? run->parsed_extension_kind : 255;
      // The 1 lets the data begin with a dash; the second color and the frame specifications pass
      // 0. The first argument is saved beforehand because shifting moves the parser on.
      const char* data = Clp_Shift(clp, 1);
      if (!data) {
        Clp_OptionError(clp, "%O requires two arguments");
        short_usage(run);
        return stop_run(run, 1);
      }
      Gif_Extension* e;
      if (kind == 255) {
        // The identifier is always 11 bytes: shorter names are padded with
        // spaces, longer ones cut.
        char app[12];
        snprintf(app, sizeof(app), "%-11.11s", first);
        e = Gif_NewExtension(255, app, 11);
      } else {
        e = Gif_NewExtension(kind, nullptr, 0);
      }
      size_t len = strlen(data);
      // The extra byte keeps the allocation above zero for empty data. It is left out of the
      // length: "hello" takes 6 bytes and has length 5.
      e->data = Gif_NewArray<uint8_t>(len + 1);
      memcpy(e->data, data, len);
      e->length = (uint32_t)len;
      e->free_data = Gif_Free;
      // The bytes are the argument's text as it stands, with no GIF sub-block lengths among them.
      e->packetized = 0;
      add_extension_to_def_frame(run, e);
      break;
    }
    case NO_EXTENSIONS_OPT:
      run->def_frame.no_extensions = 1;
      break;
    case SAME_EXTENSIONS_OPT:
      run->def_frame.no_extensions = 0;
      break;
    case NO_APP_EXTENSIONS_OPT:
      run->def_frame.no_app_extensions = 1;
      break;
    case SAME_APP_EXTENSIONS_OPT:
      run->def_frame.no_app_extensions = 0;
      break;

    case UNOPTIMIZE_OPT:
      mark_option(run, INPUT_SCOPE, "unoptimization");
      run->unoptimizing = !clp->negated;
      break;
    case CHANGE_COLOR_OPT: {
      mark_option(run, INPUT_SCOPE, "color change", true);
      if (clp->negated) {
        run->input_transforms = delete_color_transforms(run->input_transforms, color_change_transformer);
        // The remembered node belonged to a transform just removed, so a later --change-color must
        // not link to it.
        run->last_color_change = nullptr;
        break;
      }
      // Saved before the second color is read, since the pair arrives as two separate arguments.
      Gif_Color old_color = run->parsed_color;
      const char* second = Clp_Shift(clp, 0);
      if (!second) {
        Clp_OptionError(clp, "%<%O%> takes two color arguments");
        short_usage(run);
        return stop_run(run, 1);
      }
      Gif_Color new_color;
      if (parse_color_text(second, &new_color) <= 0) {
        Clp_OptionError(clp, second[0] == '#' ? "invalid color %<%s%> (want #RGB or #RRGGBB)"
                                              : "invalid color %<%s%>",
                        second);
        short_usage(run);
        return stop_run(run, 1);
      }
      // The new color has to be RGB. Otherwise the error is reported, nothing is added and reading
      // goes on; the old color is not held to this.
      if (new_color.haspixel != 1) {
        error("COLOR2 must be in RGB format in %<--change-color COLOR1 COLOR2%>");
        break;
      }
      Gt_ColorChange* cc = Gif_NewArray<Gt_ColorChange>(1);
      cc->old_color = old_color;
      cc->new_color = new_color;
      cc->next = nullptr;
      // Neighboring --change-color options share one transform. Three in a row make a list of
      // three; with --unoptimize before the third, there are two transforms, holding two changes
      // and one.
      if (run->last_option_was_change_color && run->last_color_change) {
        run->last_color_change->next = cc;
      } else {
        run->input_transforms =
            append_color_transform(run->input_transforms, color_change_transformer, cc);
      }
      run->last_color_change = cc;
      run->last_option_was_change_color = true;
      break;
    }
  }
  return true;
}
