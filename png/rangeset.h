// Sets of small integers written as "0,5", "1-9", "3-" (see the -f/-z options).
#ifndef DENSA_RANGESET_H_
#define DENSA_RANGESET_H_

// Parses TEXT into a bit set over MIN..MAX (MAX <= 31). Returns 0 on success;
// -1 on malformed text, a number outside MIN..MAX, a reversed range or an
// empty result.
int dnsa_rangeset_parse(const char* text, int min, int max, unsigned* set);

// Number of members of SET.
int dnsa_rangeset_count(unsigned set);

#endif  // DENSA_RANGESET_H_
