// Table-driven command-line option parser of tessel.
//
// The program declares its options as a Clp_Option table and its value types
// as parse functions or word lists; Clp_Next then hands back one argument at
// a time. Long options may be abbreviated to any unambiguous prefix and
// negated with "no-"; short options may be clustered. Messages are formatted
// with the parser's own placeholders (%< %> quotes, %O the current option).
#ifndef GIF_CLP_H_
#define GIF_CLP_H_

#include <cstdarg>

// Option flags.
#define Clp_Mandatory 1
#define Clp_Optional 2
#define Clp_Negate 4

// Built-in value types.
#define Clp_NoVal 0
#define Clp_ValString 1
#define Clp_ValStringNotOption 2
#define Clp_ValBool 3
#define Clp_ValInt 4
#define Clp_ValUnsigned 5
#define Clp_ValLong 6
#define Clp_ValUnsignedLong 7
#define Clp_ValDouble 8
#define Clp_ValFirstUser 10

// Value type flags.
#define Clp_DisallowOptions 1
// Word-list flag: numbers are accepted as well as words.
#define Clp_AllowNumbers 1

// Option character kinds (Clp_SetOptionChar).
#define Clp_Short 1
#define Clp_Long 2
#define Clp_ShortNegated 4
#define Clp_LongNegated 8

// Results of Clp_Next besides an option_id.
#define Clp_NotOption 0
#define Clp_Done (-1)
#define Clp_BadOption (-2)

struct Clp_Option {
  const char* long_name;  // none for a short-only option; "no-X": X, negated only
  int short_name;         // 0 for none
  int option_id;          // returned when recognised; never negative
  int val_type;           // Clp_NoVal or a value type
  int flags;              // Clp_Mandatory, Clp_Optional, Clp_Negate
};

struct Clp_Internal;
struct Clp_Parser;

typedef int (*Clp_ValParseFunc)(Clp_Parser* clp, const char* vstr, int complain,
                                void* user_data);
typedef void (*Clp_ErrorHandler)(Clp_Parser* clp, const char* message);

struct Clp_Parser {
  const Clp_Option* option;  // the recognised declaration, or none
  int negated;
  int have_val;
  const char* vstr;  // the value text (or the non-option argument)
  union {
    int i;
    unsigned u;
    long l;
    unsigned long ul;
    double d;
    const char* s;
    void* pv;
  } val;
  void* user_data;
  Clp_Internal* internal;
};

Clp_Parser* Clp_NewParser(int argc, const char* const* argv, int nopt,
                          const Clp_Option* options);
void Clp_DeleteParser(Clp_Parser* clp);

int Clp_AddType(Clp_Parser* clp, int val_type, int flags, Clp_ValParseFunc func,
                void* user_data);
// Words and values as (const char*, int) pairs ended by a null word.
int Clp_AddStringListType(Clp_Parser* clp, int val_type, int flags, ...);
int Clp_SetOptionChar(Clp_Parser* clp, int c, int kind);
// Messages reported before a handler is set are delivered to it when it is.
Clp_ErrorHandler Clp_SetErrorHandler(Clp_Parser* clp, Clp_ErrorHandler handler);
const char* Clp_ProgramName(Clp_Parser* clp);
int Clp_IsUTF8(const Clp_Parser* clp);

int Clp_Next(Clp_Parser* clp);
// The next argument as plain text; none when the arguments are exhausted or,
// unless allow_options, when it looks like an option.
const char* Clp_Shift(Clp_Parser* clp, int allow_options);

// Formats with the placeholders, prefixes every line with the program name
// and passes the text to the error handler. Returns the text's length.
int Clp_OptionError(Clp_Parser* clp, const char* format, ...);
// The current option as typed ("--name", "--no-name", "-c") into buf.
int Clp_CurOptionName(Clp_Parser* clp, char* buf, int len);
int Clp_vsnprintf(Clp_Parser* clp, char* buf, int len, const char* format, va_list ap);
int Clp_snprintf(Clp_Parser* clp, char* buf, int len, const char* format, ...);

#endif  // GIF_CLP_H_
