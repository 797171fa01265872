/*
 * Walks a command line one argument at a time and hands back an option id, a plain argument, an
 * error or the end. Setup registers the value parsers and derives a match table from the caller's
 * option array; each Clp_Next then takes an argument, finds the option, and runs the parser
 * registered for its value type. The current option kept in Clp_Internal ties this together: value
 * parsers and error messages read it, so it is set before either runs. Messages are formatted into
 * strings and passed to a handler, or queued until there is one.
 */
#include "gif/clp.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// What is derived from one caller option, at the same index as in the caller's array. ipos and
// ineg tell whether the plain and the "no-" form exist; mandatory and optional are both false for
// an option without a value.
struct InternOption {
  bool ilong = false, ishort = false;
  bool mandatory = false, optional = false;
  bool ipos = false, ineg = false;
  // Fewest characters of the name that select this option, counted separately for the plain and
  // the negated form because each competes only with options of its own form.
  int lmmpos = 1, lmmneg = 1;
  const char* name = nullptr;  // long name without a negated-only "no-"
  int name_len = 0;
};

// One registered value parser. user_data goes back to func on each call, which lets ParseInteger
// and ParseStringList serve several types.
struct ValType {
  int val_type;
  int flags;
  Clp_ValParseFunc func;
  void* user_data;
};

// The words of a string-list type; words[i] stands for values[i]. The parser's lists vector owns
// these objects, while the type entry only points at them.
struct StringList {
  std::vector<std::string> words;
  std::vector<int> values;
  bool allow_numbers = false;
};

// Limits how many candidates a message names. Counting goes on past it, which is how a message
// knows to add "and others".
const int kMaxAmbiguous = 4;

}  // namespace

// Private state behind Clp_Parser. opt and argv point at the caller's arrays without copying them,
// so both must outlive the parser.
struct Clp_Internal {
  const Clp_Option* opt = nullptr;
  int nopt = 0;
  std::vector<InternOption> iopt;
  std::vector<ValType> types;
  std::vector<StringList*> lists;
  const char* const* argv = nullptr;
  int argc = 0;
  // Kind bits by leading character; zero means the character does not start an option. Indexing
  // needs an unsigned char, since a plain char may be negative.
  unsigned char option_chars[256] = {};
  bool utf8 = false;
  std::string program_name;
  Clp_ErrorHandler handler = nullptr;
  // Cleared by a bare "--", after which each remaining argument is returned as a non-option.
  bool option_processing = true;

  // Index into both opt and iopt, or -1 when no option was recognized; the message code tests for
  // -1 before it uses the index.
  int current_option = -1;
  bool current_short = false;
  bool current_negated = false;
  char current_char[2] = {0, 0};  // option character of a short option
  // Points into the argument itself, so "-abc" is read over several calls. Null means the next
  // call starts on a new argument.
  const char* cluster = nullptr;   // rest of a short-option cluster
  char cluster_char = 0;

  int ambiguous = 0;  // candidates seen (only the first kMaxAmbiguous kept)
  int ambiguous_idx[kMaxAmbiguous] = {};
  bool ambiguous_neg = false;
  // The prefix as typed, so that messages repeat what the user wrote.
  std::string long_prefix = "--";
  std::vector<std::string> pending;  // messages reported before a handler was set
};

namespace {

bool IsOptionChar(const Clp_Internal* cli, unsigned char c, int kind) {
  return (cli->option_chars[c] & kind) != 0;
}

// A lone "-" has no second character and so counts as an ordinary argument, as is usual for
// standard input.
bool LooksLikeOption(const Clp_Internal* cli, const char* arg) {
  if (!arg || !arg[0] || !arg[1]) return false;
  return cli->option_chars[(unsigned char)arg[0]] != 0;
}

void AppendQuote(const Clp_Internal* cli, std::string& out, bool open) {
  if (cli && cli->utf8)
    out += open ? "\xE2\x80\x98" : "\xE2\x80\x99";
  else
    out += '\'';
}

// Makes a character printable: 10 becomes ^J (10 + 64 is 'J'). Under UTF-8, 0xE9 is encoded as the
// bytes C3 A9; otherwise it is written in octal as \351.
void AppendChar(const Clp_Internal* cli, std::string& out, int c) {
  if (c >= 32 && c < 127) {
    out += (char)c;
  } else if (c < 32 && c >= 0) {
    out += '^';
    out += (char)(c + 64);
  } else if (cli && cli->utf8 && c < 0x110000) {
    if (c < 0x800) {
      out += (char)(0xC0 | (c >> 6));
    } else if (c < 0x10000) {
      out += (char)(0xE0 | (c >> 12));
      out += (char)(0x80 | ((c >> 6) & 0x3F));
    } else {
      out += (char)(0xF0 | (c >> 18));
      out += (char)(0x80 | ((c >> 12) & 0x3F));
      out += (char)(0x80 | ((c >> 6) & 0x3F));
    }
    out += (char)(0x80 | (c & 0x3F));
  } else {
    char buf[16];
    snprintf(buf, sizeof(buf), "\\%03o", (unsigned)c & 0777);
    out += buf;
  }
}

// Gives the full name from the option table even if the user typed an abbreviation. The stored
// name lacks "no-", so a negated option gets it back here.
std::string CurOptionName(const Clp_Parser* clp) {
  const Clp_Internal* cli = clp->internal;
  if (cli->current_option < 0) return "(no current option!)";
  const Clp_Option* o = &cli->opt[cli->current_option];
  std::string s;
  if (cli->current_short) {
    s += cli->current_char[0];
    s += (char)o->short_name;
  } else {
    s = cli->long_prefix;
    if (cli->current_negated) s += "no-";
    s.append(cli->iopt[cli->current_option].name, cli->iopt[cli->current_option].name_len);
  }
  return s;
}

// A printf subset with extra conversions for quotes, the current option (%O), the option with its
// value (%V) and a printable character (%C). It appends to out and consumes ap. clp may be null,
// in which case quotes are plain and there is no current option.
void Format(Clp_Parser* clp, std::string& out, const char* fmt, va_list ap) {
  const Clp_Internal* cli = clp ? clp->internal : nullptr;
  for (const char* p = fmt; *p; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    const char* start = p++;
    while (*p && strchr("-+ #0", *p)) ++p;
    bool star_width = false, star_prec = false;
    if (*p == '*') {
      star_width = true;
      ++p;
    } else {
      while (*p >= '0' && *p <= '9') ++p;
    }
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        star_prec = true;
        ++p;
      } else {
        while (*p >= '0' && *p <= '9') ++p;
      }
    }
    int longs = 0;
    bool size_t_arg = false;
    while (*p == 'l' || *p == 'h' || *p == 'z') {
      if (*p == 'l') ++longs;
      if (*p == 'z') size_t_arg = true;
      ++p;
    }
    // A format that ends inside a conversion stops here, before any argument is fetched for it.
    if (!*p) break;
    // The whole conversion, flags and length letters included, is kept so that snprintf can do the
    // real work.
    std::string spec(start, p + 1);
    char buf[128];
    // Star arguments come before the value in the argument list, so they must be fetched first and
    // in this order.
    int width = star_width ? va_arg(ap, int) : 0;
    int prec = star_prec ? va_arg(ap, int) : 0;
    // The spec still contains its stars, so the fetched width and precision are passed on again.
    // The value keeps its own type, which has to agree with the length letters in the spec.
    auto emit = [&](auto value) {
      if (star_width && star_prec)
        snprintf(buf, sizeof(buf), spec.c_str(), width, prec, value);
      else if (star_width)
        snprintf(buf, sizeof(buf), spec.c_str(), width, value);
      else if (star_prec)
        snprintf(buf, sizeof(buf), spec.c_str(), prec, value);
      else
        snprintf(buf, sizeof(buf), spec.c_str(), value);
      out += buf;
    };
    switch (*p) {
      case '<': AppendQuote(cli, out, true); break;
      case '>':
      case ',': AppendQuote(cli, out, false); break;
      case '%': out += '%'; break;
      case 'O':
        if (clp) out += CurOptionName(clp);
        else out += "(no current option!)";
        break;
      case 'V':
        if (clp && cli->current_option >= 0) {
          out += CurOptionName(clp);
          out += cli->current_short ? " " : "=";
          out += clp->vstr ? clp->vstr : "";
        } else {
          out += "(no current option!)";
        }
        break;
      case 'C': AppendChar(cli, out, va_arg(ap, int)); break;
      case 'c': emit(va_arg(ap, int)); break;
      case 'd':
      case 'i':
        // The type fetched must match what the caller passed. Arguments for 'h' were promoted to
        // int and so take the last branch.
        if (size_t_arg) emit(va_arg(ap, long));
        else if (longs >= 2) emit(va_arg(ap, long long));
        else if (longs == 1) emit(va_arg(ap, long));
        else emit(va_arg(ap, int));
        break;
      case 'u':
      case 'x':
      case 'X':
      case 'o':
        if (size_t_arg) emit(va_arg(ap, size_t));
        else if (longs >= 2) emit(va_arg(ap, unsigned long long));
        else if (longs == 1) emit(va_arg(ap, unsigned long));
        else emit(va_arg(ap, unsigned));
        break;
      case 'e':
      case 'f':
      case 'g':
        emit(va_arg(ap, double));
        break;
      case 's': {
        const char* s = va_arg(ap, const char*);
        if (!s) s = "(null)";
        // A bare %s is appended directly and has no length limit; any other form goes through a
        // buffer sized from the string.
        if (spec == "%s") {
          out += s;
        } else {
          // A negative star width means left alignment in printf, so its magnitude is what counts
          // toward the buffer.
          std::string tmp(strlen(s) + (size_t)(star_width ? (width < 0 ? -width : width) : 64) + 64,
                          '\0');
          if (star_width && star_prec)
            snprintf(&tmp[0], tmp.size(), spec.c_str(), width, prec, s);
          else if (star_width)
            snprintf(&tmp[0], tmp.size(), spec.c_str(), width, s);
          else if (star_prec)
            snprintf(&tmp[0], tmp.size(), spec.c_str(), prec, s);
          else
            snprintf(&tmp[0], tmp.size(), spec.c_str(), s);
          out += tmp.c_str();
        }
        break;
      }
      case 'p': emit(va_arg(ap, void*)); break;
      // An unknown conversion is copied to the output as it stands.
      default: out += spec; break;
    }
  }
}

// Prefixes every line with "program: " and makes the text end with a newline.
std::string PrefixLines(const Clp_Internal* cli, const std::string& text) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string::npos ? text.size() : nl;
    out += cli->program_name;
    out += ": ";
    out.append(text, pos, end - pos);
    out += '\n';
    // Skipping the newline means a text that already ends in one gets no extra empty line: "a\nb"
    // and "a\nb\n" give the same two lines.
    pos = end + 1;
  }
  if (text.empty()) out += cli->program_name + ": \n";
  return out;
}

// The handler gets a pointer into a local string, so it must copy the text if it wants to keep it
// after returning.
void Report(Clp_Parser* clp, const std::string& text) {
  Clp_Internal* cli = clp->internal;
  std::string msg = PrefixLines(cli, text);
  // The library never prints: messages given before a handler exists wait
  // for it.
  if (cli->handler)
    cli->handler(clp, msg.c_str());
  else
    cli->pending.push_back(msg);
}

void ReportF(Clp_Parser* clp, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text;
  Format(clp, text, fmt, ap);
  va_end(ap);
  Report(clp, text);
}

// "(Possibilities are 'a', 'b', and 'c'.)" from already quoted items; with
// more candidates than were kept, "'a', 'b', 'c', and 'd', and others.)".
std::string Possibilities(const std::vector<std::string>& items, bool and_others) {
  std::string s = "(Possibilities are ";
  size_t n = items.size();
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) {
      // Two items on their own are joined without a comma, as in "'a' and 'b'"; longer lists have
      // a comma before the "and".
      if (n == 2 && !and_others) s += " and ";
      else if (i == n - 1) s += ", and ";
      else s += ", ";
    }
    s += items[i];
  }
  if (and_others) s += ", and others";
  s += ".)";
  return s;
}

std::string Quoted(const Clp_Internal* cli, const std::string& s) {
  std::string q;
  AppendQuote(cli, q, true);
  q += s;
  AppendQuote(cli, q, false);
  return q;
}

// ----- built-in value parsers

bool WholeLong(const char* s, long* out, bool nonneg, unsigned long* uout, bool* range) {
  *range = false;
  // strtol and strtoul skip leading blanks, so " 5" has to be refused here.
  if (!*s || isspace((unsigned char)*s)) return false;
  // strtoul accepts a minus sign and wraps the value, so "-1" would otherwise come out as a huge
  // number.
  if (nonneg && *s == '-') return false;
  char* end;
  errno = 0;
  if (uout) {
    if (*s == '-' || *s == '+') {
      if (*s == '-') return false;
    }
    // Base 0 lets the prefix choose: "0x10" is 16 and "010" is 8.
    unsigned long v = strtoul(s, &end, 0);
    if (*end || end == s) return false;
    // Overflow still returns true, with range set, so that callers can report "out of range"
    // rather than "not an integer". They must test both results.
    if (errno == ERANGE) *range = true;
    *uout = v;
    return true;
  }
  long v = strtol(s, &end, 0);
  if (*end || end == s) return false;
  if (errno == ERANGE) *range = true;
  *out = v;
  return true;
}

// Stores the pointer, not a copy, so the value lives as long as the argument string it came from.
int ParseString(Clp_Parser* clp, const char* vstr, int, void*) {
  clp->val.s = vstr;
  return 1;
}

// Accepts any nonempty prefix of the six words in any letter case, such as "T" or "fal". No prefix
// fits both groups, because their words start with different characters.
int ParseBool(Clp_Parser* clp, const char* vstr, int complain, void*) {
  size_t len = strlen(vstr);
  // Five is the length of "false", the longest word, and with its terminator it just fills the six
  // bytes of lower.
  if (len > 0 && len <= 5 && !strchr(vstr, '=')) {
    char lower[6];
    for (size_t i = 0; i <= len; ++i) lower[i] = (char)tolower((unsigned char)vstr[i]);
    auto prefix_of = [&](const char* word) { return strncmp(lower, word, len) == 0 && len <= strlen(word); };
    if (prefix_of("yes") || prefix_of("true") || prefix_of("1")) {
      clp->val.i = 1;
      return 1;
    }
    if (prefix_of("no") || prefix_of("false") || prefix_of("0")) {
      clp->val.i = 0;
      return 1;
    }
  }
  if (complain) Clp_OptionError(clp, "%<%O%> expects a true-or-false value, not %<%s%>", vstr);
  return 0;
}

// Serves the four integer types; the type number arrives as the user data set in Clp_NewParser and
// picks the range check and the field of val to fill.
int ParseInteger(Clp_Parser* clp, const char* vstr, int complain, void* data) {
  int kind = (int)(intptr_t)data;  // the value type
  bool nonneg = kind == Clp_ValUnsigned || kind == Clp_ValUnsignedLong;
  bool range = false;
  long l = 0;
  unsigned long ul = 0;
  bool ok = WholeLong(vstr, &l, nonneg, nonneg ? &ul : nullptr, &range);
  if (ok && !range) {
    switch (kind) {
      case Clp_ValInt:
        // Where long is wider than int, 3000000000 converts well but does not fit, and is reported
        // as out of range.
        if (l < INT_MIN || l > INT_MAX) range = true;
        else clp->val.i = (int)l;
        break;
      case Clp_ValUnsigned:
        if (ul > UINT_MAX) range = true;
        else clp->val.u = (unsigned)ul;
        break;
      case Clp_ValLong: clp->val.l = l; break;
      default: clp->val.ul = ul; break;
    }
  }
  if (ok && !range) return 1;
  if (complain) {
    if (ok)
      Clp_OptionError(clp, "%<%O%> value %<%s%> is out of range", vstr);
    else if (nonneg)
      Clp_OptionError(clp, "%<%O%> expects a nonnegative integer, not %<%s%>", vstr);
    else
      Clp_OptionError(clp, "%<%O%> expects an integer, not %<%s%>", vstr);
  }
  return 0;
}

int ParseDouble(Clp_Parser* clp, const char* vstr, int complain, void*) {
  char* end;
  if (*vstr && !isspace((unsigned char)*vstr)) {
    errno = 0;
    double d = strtod(vstr, &end);
    // Text without a number leaves end at its start, so this one test refuses both "abc" and
    // "1.5x". A result that sets ERANGE, such as 1e999, is refused too.
    if (!*end && errno != ERANGE) {
      clp->val.d = d;
      return 1;
    }
  }
  if (complain) Clp_OptionError(clp, "%<%O%> expects a real number, not %<%s%>", vstr);
  return 0;
}

// Tries an exact word, then a unique prefix, then a number if the list allows one. The order means
// that a number is not considered once any word matches.
int ParseStringList(Clp_Parser* clp, const char* vstr, int complain, void* data) {
  const StringList* sl = (const StringList*)data;
  Clp_Internal* cli = clp->internal;
  size_t len = strlen(vstr);
  std::vector<size_t> matches;
  for (size_t i = 0; i < sl->words.size(); ++i) {
    // An exact word wins at once, even if it is also a prefix of other words in the list.
    if (sl->words[i] == vstr) {
      clp->val.i = sl->values[i];
      return 1;
    }
    if (len > 0 && sl->words[i].compare(0, len, vstr) == 0) {
      bool dup = false;
      // Words with the same value are synonyms, so a prefix that fits both is not ambiguous.
      for (size_t m : matches)
        if (sl->values[m] == sl->values[i]) dup = true;
      if (!dup) matches.push_back(i);
    }
  }
  if (matches.size() == 1) {
    clp->val.i = sl->values[matches[0]];
    return 1;
  }
  if (matches.empty() && sl->allow_numbers) {
    long l;
    bool range;
    if (WholeLong(vstr, &l, false, nullptr, &range) && !range && l >= INT_MIN && l <= INT_MAX) {
      clp->val.i = (int)l;
      return 1;
    }
  }
  if (complain) {
    std::vector<std::string> items;
    bool others = false;
    // With no match the message lists the whole vocabulary; for an ambiguous value it lists at
    // most kMaxAmbiguous of the matches.
    if (matches.empty()) {
      for (const std::string& w : sl->words) items.push_back(Quoted(cli, w));
    } else {
      for (size_t m : matches) {
        if (items.size() == (size_t)kMaxAmbiguous) {
          others = true;
          break;
        }
        items.push_back(Quoted(cli, sl->words[m]));
      }
    }
    Clp_OptionError(clp, "option %<%V%> is %s\n%s", matches.empty() ? "invalid" : "ambiguous",
                    Possibilities(items, others).c_str());
  }
  return 0;
}

size_t CommonPrefix(const char* a, const char* b) {
  size_t n = 0;
  while (a[n] && a[n] == b[n]) ++n;
  return n;
}

// Fills the derived table, then compares every pair of options, which needs the first pass
// finished. Mistakes in the caller's table are reported but do not stop the parser from being
// built.
void CheckAndDerive(Clp_Parser* clp) {
  Clp_Internal* cli = clp->internal;
  const Clp_Option* opt = cli->opt;
  int n = cli->nopt;
  cli->iopt.assign(n, InternOption());
  for (int i = 0; i < n; ++i) {
    InternOption& io = cli->iopt[i];
    const Clp_Option& o = opt[i];
    if (o.option_id < 0) ReportF(clp, "CLP internal error: option %d has negative option_id", i);
    io.ishort = o.short_name > 0 && o.short_name < 256;
    io.ilong = o.long_name != nullptr;
    io.mandatory = o.val_type > 0 && !(o.flags & Clp_Optional);
    io.optional = o.val_type > 0 && (o.flags & Clp_Optional);
    io.ipos = true;
    io.ineg = (o.flags & Clp_Negate) != 0;
    io.name = o.long_name;
    // An option named "no-warn" is stored as "warn" with just its negated form, so it is found by
    // the same lookup that handles "--no-" before other negatable options.
    if (io.ilong && strncmp(o.long_name, "no-", 3) == 0) {
      io.name = o.long_name + 3;
      io.ipos = false;
      io.ineg = true;
      if (strncmp(io.name, "no-", 3) == 0)
        ReportF(clp, "CLP internal error: option %d begins with \"no-no-\"", i);
    }
    io.name_len = io.ilong ? (int)strlen(io.name) : 0;
  }
  for (int i = 0; i < n; ++i) {
    InternOption& io = cli->iopt[i];
    for (int j = 0; j < n; ++j) {
      if (j == i) continue;
      const InternOption& jo = cli->iopt[j];
      // Options that share an id are synonyms: confusing them does no harm, so they do not
      // lengthen each other's minimum.
      bool same_id = opt[i].option_id == opt[j].option_id;
      if (io.ilong && jo.ilong) {
        if (j > i && strcmp(opt[i].long_name, opt[j].long_name) == 0)
          ReportF(clp, "CLP internal error: duplicate long name %<%s%>", opt[i].long_name);
        if (!same_id) {
          int lcp = (int)CommonPrefix(io.name, jo.name);
          // One character past the common part tells two names apart: "verbose" and "version"
          // share 3, so each needs 4. The cap at the name's own length lets "color" be selected in
          // full although "colormap" also starts with it.
          int want = lcp + 1 > io.name_len ? io.name_len : lcp + 1;
          // The largest need over all rivals is kept, since a prefix must tell the option from
          // each of them.
          if (io.ipos && jo.ipos && want > io.lmmpos) io.lmmpos = want;
          if (io.ineg && jo.ineg && want > io.lmmneg) io.lmmneg = want;
        }
      }
      if (j > i && io.ishort && jo.ishort && opt[i].short_name == opt[j].short_name && !same_id &&
          ((io.ipos && jo.ipos) || (io.ineg && jo.ineg)))
        ReportF(clp, "CLP internal error: more than 1 option has short name %<%c%>",
                opt[i].short_name);
      if (io.ilong && io.name_len == 1 && jo.ishort && !same_id &&
          (unsigned char)io.name[0] == opt[j].short_name)
        ReportF(clp, "CLP internal error: 1-char long name conflicts with short name %<%c%>",
                opt[j].short_name);
    }
  }
}

// Clp_AddType replaces an entry of the same type rather than adding a second, so the first hit is
// the only one.
const ValType* FindType(const Clp_Internal* cli, int val_type) {
  for (const ValType& t : cli->types)
    if (t.val_type == val_type) return &t;
  return nullptr;
}

// Does the typed text (len bytes) prefix-match name? With dashless, dashes in
// the name may be skipped. Returns the matched length of the name, or -1.
int PrefixMatch(const char* typed, int len, const char* name, int name_len, bool dashless) {
  // Skipped dashes count as matched: "delaytime" against "delay-time" gives 10, not 9, so the
  // result compares directly with the minimum lengths, which include dashes.
  int ni = 0;
  for (int ti = 0; ti < len; ++ti) {
    while (dashless && ni < name_len && name[ni] == '-' && typed[ti] != '-') ++ni;
    if (ni >= name_len || name[ni] != typed[ti]) return -1;
    ++ni;
  }
  return ni;
}

// Index of the option selected by a long name, or -1 (candidates recorded).
int FindLong(Clp_Internal* cli, const char* typed, int len, bool negated, bool dashless) {
  // A match of sufficient length is returned even if candidates were recorded too. The caller must
  // reset the ambiguous count before a new argument.
  int found = -1;
  for (int i = 0; i < cli->nopt; ++i) {
    const InternOption& io = cli->iopt[i];
    if (!io.ilong || (negated ? !io.ineg : !io.ipos)) continue;
    int m = PrefixMatch(typed, len, io.name, io.name_len, dashless);
    if (m < 0) continue;
    int lmm = negated ? io.lmmneg : io.lmmpos;
    // If several options match at sufficient length, the first in table order is kept.
    if (m >= lmm) {
      if (found < 0) found = i;
    } else {
      bool dup = false;
      // Synonyms of a candidate already kept are left out, so the user is not offered the same
      // choice twice.
      for (int k = 0; k < cli->ambiguous && k < kMaxAmbiguous; ++k)
        if (cli->opt[cli->ambiguous_idx[k]].option_id == cli->opt[i].option_id) dup = true;
      if (!dup) {
        if (cli->ambiguous < kMaxAmbiguous) cli->ambiguous_idx[cli->ambiguous] = i;
        cli->ambiguous++;
        cli->ambiguous_neg = negated;
      }
    }
  }
  return found;
}

// Runs the parser for the current option, which must already be selected. With complain zero the
// attempt is silent, so the caller can fall back to another reading of the text.
int ParseValue(Clp_Parser* clp, const char* vstr, int complain) {
  Clp_Internal* cli = clp->internal;
  const Clp_Option* o = &cli->opt[cli->current_option];
  const ValType* t = FindType(cli, o->val_type);
  // Set before the parser runs because its error message may print the value through %V.
  clp->vstr = vstr;
  if (!t) return 0;
  if (t->func(clp, vstr, complain, t->user_data)) {
    clp->have_val = 1;
    return 1;
  }
  return 0;
}

// Takes the value from the next argument. The argument is used up even if it fails to parse, so it
// is not read again as an option or file name.
int TakeMandatory(Clp_Parser* clp) {
  Clp_Internal* cli = clp->internal;
  const Clp_Option* o = &cli->opt[cli->current_option];
  const ValType* t = FindType(cli, o->val_type);
  bool no_options = t && (t->flags & Clp_DisallowOptions);
  // A type that disallows options refuses "-x" here but still takes a lone "-".
  if (cli->argc > 0 && !(no_options && LooksLikeOption(cli, cli->argv[0]))) {
    const char* v = cli->argv[0];
    cli->argv++;
    cli->argc--;
    return ParseValue(clp, v, 1) ? o->option_id : Clp_BadOption;
  }
  if (no_options && cli->argc > 0)
    Clp_OptionError(clp, "%<%O%> requires a non-option argument");
  else
    Clp_OptionError(clp, "%<%O%> requires an argument");
  return Clp_BadOption;
}

// Makes the found option the current one, for the caller and for messages.
const InternOption& SelectOption(Clp_Parser* clp, int idx, bool negated) {
  Clp_Internal* cli = clp->internal;
  // Must come before any value is parsed, since ParseValue, TakeMandatory and the messages look
  // the option up through this index.
  cli->current_option = idx;
  cli->current_negated = negated;
  clp->option = &cli->opt[idx];
  clp->negated = negated;
  return cli->iopt[idx];
}

int NextShort(Clp_Parser* clp) {
  Clp_Internal* cli = clp->internal;
  char kindc = cli->cluster_char;
  // A character registered for both kinds is read as the plain form.
  bool negated = IsOptionChar(cli, (unsigned char)kindc, Clp_ShortNegated) &&
                 !IsOptionChar(cli, (unsigned char)kindc, Clp_Short);
  // Moves past this character and drops the cluster at its end, so that the next Clp_Next goes on
  // to a new argument.
  unsigned char c = (unsigned char)*cli->cluster++;
  if (!*cli->cluster) cli->cluster = nullptr;
  int idx = -1;
  for (int i = 0; i < cli->nopt; ++i) {
    const InternOption& io = cli->iopt[i];
    if (io.ishort && cli->opt[i].short_name == c && (negated ? io.ineg : io.ipos)) {
      idx = i;
      break;
    }
  }
  cli->current_short = true;
  cli->current_char[0] = kindc;
  if (idx < 0) {
    cli->current_option = -1;
    char pre[2] = {kindc, 0};
    int code = c;
    // Under UTF-8 a non-ASCII option character is reported whole.
    const unsigned char* rest = (const unsigned char*)(cli->cluster ? cli->cluster : "");
    // Number of continuation bytes the lead byte announces; zero for ASCII and for a byte that
    // cannot lead.
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (cli->utf8 && extra) {
      int k = 0;
      // The mask keeps the payload bits of the lead byte: for C3 A9 it leaves 3, and the loop then
      // forms (3 << 6) | 0x29, which is 0xE9.
      code = c & (0x3F >> extra);
      while (k < extra && (rest[k] & 0xC0) == 0x80) code = (code << 6) | (rest[k++] & 0x3F);
      // A broken or truncated sequence falls back to the single byte.
      if (k < extra) code = c;
    }
    // What follows an unknown character is dropped, so one bad cluster gives one error and not one
    // per character.
    cli->cluster = nullptr;
    Clp_OptionError(clp, "unrecognized option %<%s%C%>", pre, code);
    return Clp_BadOption;
  }
  const InternOption& io = SelectOption(clp, idx, negated);
  // The rest of the cluster is left in place, so "-abc" with three plain options yields them in
  // three calls.
  if (negated || (!io.mandatory && !io.optional)) return clp->option->option_id;
  if (cli->cluster) {
    const char* rest = cli->cluster;
    // A mandatory value takes the rest of the cluster whatever it looks like, so "-d10" is -d with
    // "10".
    if (io.mandatory) {
      cli->cluster = nullptr;
      return ParseValue(clp, rest, 1) ? clp->option->option_id : Clp_BadOption;
    }
    // An optional value is tried silently. If the integer option -O meets "-Ov", "v" does not
    // parse and stays in the cluster as the next option; the trace ParseValue left in vstr is
    // wiped.
    if (ParseValue(clp, rest, 0)) {
      cli->cluster = nullptr;
    } else {
      clp->have_val = 0;
      clp->vstr = nullptr;
    }
    return clp->option->option_id;
  }
  if (io.mandatory) return TakeMandatory(clp);
  return clp->option->option_id;
}

// Looks up the name before any "=", first in its plain form and then negated. A looser pass that
// ignores missing dashes follows only if the strict one found neither an option nor candidates.
int NextLong(Clp_Parser* clp, const char* arg, int prefix_len) {
  Clp_Internal* cli = clp->internal;
  cli->long_prefix.assign(arg, prefix_len);
  const char* text = arg + prefix_len;
  const char* eq = strchr(text, '=');
  int len = eq ? (int)(eq - text) : (int)strlen(text);
  cli->ambiguous = 0;
  bool negated = false;
  int idx = FindLong(cli, text, len, false, false);
  if (idx < 0 && cli->ambiguous == 0) idx = FindLong(cli, text, len, false, true);
  // The length test leaves a bare "--no-" out, as an empty name would be a prefix of everything.
  if (idx < 0 && len > 3 && strncmp(text, "no-", 3) == 0) {
    int amb_before = cli->ambiguous;
    // Skipping the negated lookup once there are plain candidates keeps the list to one form, so
    // the single ambiguous_neg flag holds for all of it.
    if (amb_before == 0) {
      idx = FindLong(cli, text + 3, len - 3, true, false);
      if (idx < 0 && cli->ambiguous == 0) idx = FindLong(cli, text + 3, len - 3, true, true);
      negated = idx >= 0;
    }
  }
  cli->current_short = false;
  if (idx < 0) {
    cli->current_option = -1;
    std::string typed(text, len);
    if (cli->ambiguous > 0) {
      std::vector<std::string> items;
      for (int k = 0; k < cli->ambiguous && k < kMaxAmbiguous; ++k) {
        int i = cli->ambiguous_idx[k];
        std::string name = cli->long_prefix;
        if (cli->ambiguous_neg) name += "no-";
        name += cli->iopt[i].name;
        items.push_back(Quoted(cli, name));
      }
      Clp_OptionError(clp, "option %<%s%s%> is ambiguous\n%s", cli->long_prefix.c_str(),
                      typed.c_str(), Possibilities(items, cli->ambiguous > kMaxAmbiguous).c_str());
    } else {
      Clp_OptionError(clp, "unrecognized option %<%s%s%>", cli->long_prefix.c_str(),
                      typed.c_str());
    }
    return Clp_BadOption;
  }
  const InternOption& io = SelectOption(clp, idx, negated);
  // A negated option takes no value even if its plain form requires one, so "--no-delay=5" is an
  // error.
  if (negated || (!io.mandatory && !io.optional)) {
    if (eq) {
      Clp_OptionError(clp, "%<%O%> can%,t take an argument");
      return Clp_BadOption;
    }
    return clp->option->option_id;
  }
  // The text after "=" is used even if empty, so "--name=" passes an empty string to the parser.
  if (eq) return ParseValue(clp, eq + 1, 1) ? clp->option->option_id : Clp_BadOption;
  if (io.mandatory) return TakeMandatory(clp);
  // An optional value must be attached with "="; the next argument is left alone.
  return clp->option->option_id;
}

}  // namespace

// Builds a parser that the caller releases with Clp_DeleteParser. argv[0] supplies the program
// name for messages and is not returned as an argument.
Clp_Parser* Clp_NewParser(int argc, const char* const* argv, int nopt, const Clp_Option* options) {
  Clp_Parser* clp = new Clp_Parser();
  Clp_Internal* cli = new Clp_Internal();
  clp->internal = cli;
  clp->option = nullptr;
  clp->negated = 0;
  clp->have_val = 0;
  clp->vstr = nullptr;
  clp->val.l = 0;
  clp->user_data = nullptr;
  cli->opt = options;
  cli->nopt = nopt;
  const char* name = argc > 0 && argv[0] ? argv[0] : "";
  const char* slash = strrchr(name, '/');
  cli->program_name = slash ? slash + 1 : name;
  cli->argv = argc > 0 ? argv + 1 : argv;
  cli->argc = argc > 0 ? argc - 1 : 0;
  cli->option_chars[(unsigned char)'-'] = Clp_Short | Clp_Long;
  const char* lang = getenv("LANG");
  cli->utf8 = lang && (strstr(lang, "UTF-8") || strstr(lang, "UTF8") || strstr(lang, "utf8"));
  Clp_AddType(clp, Clp_ValString, 0, ParseString, nullptr);
  Clp_AddType(clp, Clp_ValStringNotOption, Clp_DisallowOptions, ParseString, nullptr);
  Clp_AddType(clp, Clp_ValBool, 0, ParseBool, nullptr);
  // The type number doubles as user data, which is how the shared ParseInteger knows which type it
  // is reading.
  for (int t : {Clp_ValInt, Clp_ValUnsigned, Clp_ValLong, Clp_ValUnsignedLong})
    Clp_AddType(clp, t, 0, ParseInteger, (void*)(intptr_t)t);
  Clp_AddType(clp, Clp_ValDouble, 0, ParseDouble, nullptr);
  // Runs after the options and program name are stored, since it reads the first and its messages
  // start with the second. No handler exists yet, so what it reports waits in pending.
  CheckAndDerive(clp);
  return clp;
}

void Clp_DeleteParser(Clp_Parser* clp) {
  if (!clp) return;
  // Type entries do not own their lists, and a replaced type leaves its list behind, so all of
  // them are freed from here.
  for (StringList* sl : clp->internal->lists) delete sl;
  delete clp->internal;
  delete clp;
}

// Returns 1 on success and 0 for a bad type number or null func. Types must be positive because an
// option with val_type 0 takes no value. Registering an existing number replaces its parser,
// built-in ones included.
int Clp_AddType(Clp_Parser* clp, int val_type, int flags, Clp_ValParseFunc func, void* user_data) {
  if (val_type <= 0 || !func) return 0;
  Clp_Internal* cli = clp->internal;
  for (ValType& t : cli->types)
    if (t.val_type == val_type) {
      t = ValType{val_type, flags, func, user_data};
      return 1;
    }
  cli->types.push_back(ValType{val_type, flags, func, user_data});
  return 1;
}

int Clp_AddStringListType(Clp_Parser* clp, int val_type, int flags, ...) {
  StringList* sl = new StringList();
  sl->allow_numbers = (flags & Clp_AllowNumbers) != 0;
  va_list ap;
  va_start(ap, flags);
  // The arguments are pairs of a word and an int, ended by a null char pointer; without that end
  // the loop would read past the arguments.
  while (const char* word = va_arg(ap, const char*)) {
    sl->words.push_back(word);
    sl->values.push_back(va_arg(ap, int));
  }
  va_end(ap);
  // Stored before the type is registered, so the list is freed with the parser even if
  // registration is refused.
  clp->internal->lists.push_back(sl);
  return Clp_AddType(clp, val_type, 0, ParseStringList, sl);
}

// Returns the previous kind bits so that they can be restored; 0 is also the answer for a
// character out of range. A kind of 0 stops the character from starting options.
int Clp_SetOptionChar(Clp_Parser* clp, int c, int kind) {
  if (c <= 0 || c >= 256) return 0;
  int old = clp->internal->option_chars[c];
  clp->internal->option_chars[c] = (unsigned char)kind;
  return old;
}

Clp_ErrorHandler Clp_SetErrorHandler(Clp_Parser* clp, Clp_ErrorHandler handler) {
  Clp_ErrorHandler old = clp->internal->handler;
  Clp_Internal* cli = clp->internal;
  cli->handler = handler;
  if (handler) {
    std::vector<std::string> pending;
    // The queue is emptied before the handler runs, so messages raised from inside the handler do
    // not disturb this loop and none is delivered twice.
    pending.swap(cli->pending);
    for (const std::string& msg : pending) handler(clp, msg.c_str());
  }
  return old;
}

const char* Clp_ProgramName(Clp_Parser* clp) { return clp->internal->program_name.c_str(); }

int Clp_IsUTF8(const Clp_Parser* clp) { return clp->internal->utf8; }

// Results of the previous call are cleared first, so the caller must copy what it needs from clp
// before calling again.
int Clp_Next(Clp_Parser* clp) {
  Clp_Internal* cli = clp->internal;
  clp->option = nullptr;
  clp->negated = 0;
  clp->have_val = 0;
  clp->vstr = nullptr;
  // An unfinished cluster comes before the next argument, or "-ab file" would return the file
  // ahead of b.
  if (cli->cluster) return NextShort(clp);
  cli->current_option = -1;
  while (true) {
    if (cli->argc <= 0) return Clp_Done;
    const char* arg = cli->argv[0];
    cli->argv++;
    cli->argc--;
    if (!cli->option_processing || !arg[0] || !arg[1]) {
      clp->vstr = arg;
      return Clp_NotOption;
    }
    unsigned char c0 = (unsigned char)arg[0];
    if (IsOptionChar(cli, c0, Clp_Long) && arg[1] == arg[0]) {
      if (!arg[2]) {
        // Only the dash pair ends option processing. Another doubled option character with nothing
        // after it goes on to the tests below.
        if (c0 == '-') {
          cli->option_processing = false;
          continue;
        }
      } else {
        return NextLong(clp, arg, 2);
      }
    }
    if (IsOptionChar(cli, c0, Clp_Short | Clp_ShortNegated)) {
      cli->cluster_char = arg[0];
      cli->cluster = arg + 1;
      return NextShort(clp);
    }
    clp->vstr = arg;
    return Clp_NotOption;
  }
}

// Takes the next raw argument without interpreting it. An option-like one is refused with null and
// stays in place for Clp_Next, unless allow_options is set or "--" has been passed.
const char* Clp_Shift(Clp_Parser* clp, int allow_options) {
  Clp_Internal* cli = clp->internal;
  if (cli->argc <= 0) return nullptr;
  const char* arg = cli->argv[0];
  if (!allow_options && cli->option_processing && LooksLikeOption(cli, arg)) return nullptr;
  cli->argv++;
  cli->argc--;
  return arg;
}

// Returns the length of the formatted text without the program name that Report puts before each
// line.
int Clp_OptionError(Clp_Parser* clp, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text;
  Format(clp, text, format, ap);
  va_end(ap);
  Report(clp, text);
  return (int)text.size();
}

// Like snprintf, returns the full length even if buf was too small, so a result of len or more
// means the name was cut.
int Clp_CurOptionName(Clp_Parser* clp, char* buf, int len) {
  std::string s = CurOptionName(clp);
  if (len > 0) snprintf(buf, (size_t)len, "%s", s.c_str());
  return (int)s.size();
}

int Clp_vsnprintf(Clp_Parser* clp, char* buf, int len, const char* format, va_list ap) {
  std::string text;
  va_list aq;
  // Formatting works on a copy, which leaves the caller's ap where it was.
  va_copy(aq, ap);
  Format(clp, text, format, aq);
  va_end(aq);
  if (len > 0) snprintf(buf, (size_t)len, "%s", text.c_str());
  return (int)text.size();
}

int Clp_snprintf(Clp_Parser* clp, char* buf, int len, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = Clp_vsnprintf(clp, buf, len, format, ap);
  va_end(ap);
  return n;
}
