// Picture helpers shared inside the encoder.
#ifndef VOR_ENC_PICTURE_ENC_H_
#define VOR_ENC_PICTURE_ENC_H_

#include "src/api/encode.h"

// Allocate one representation for the current size (freeing it first);
// they set error_code and return 0 on failure.
int WebPPictureAllocARGB(WebPPicture* const picture);
int WebPPictureAllocYUVA(WebPPicture* const picture);

#endif  // VOR_ENC_PICTURE_ENC_H_
