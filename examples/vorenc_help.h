// Help texts of vorenc (standard output).
#ifndef VOR_EXAMPLES_VORENC_HELP_H_
#define VOR_EXAMPLES_VORENC_HELP_H_

void VorencHelpShort(void);
void VorencHelpLong(void);

#endif  // VOR_EXAMPLES_VORENC_HELP_H_
