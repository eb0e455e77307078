// The stand-in e-seal provider: it shows the picture a seal carries. It
// holds no seals of its own and does not check the seal's signature.
#include <climits>
#include <cstring>

#include "oes.h"
#include "seal_parser.h"

extern "C" OES_EXPORT int OES_GetSealList(unsigned char* list, int* listLen) {
  if (!listLen || *listLen < 0) return OES_ERR_PARAMETER;
  // An empty list: just its terminating empty name.
  if (!list) {
    *listLen = 1;
    return OES_OK;
  }
  if (*listLen < 1) {
    *listLen = 1;
    return OES_ERR_BUFFER_TOO_SMALL;
  }
  list[0] = 0;
  *listLen = 1;
  return OES_OK;
}

extern "C" OES_EXPORT int OES_GetSeal(const unsigned char* sealId, int sealIdLen, unsigned char*, int* sealLen) {
  if (!sealId || sealIdLen < 0 || !sealLen) return OES_ERR_PARAMETER;
  return OES_ERR_NOT_FOUND;
}

extern "C" OES_EXPORT int OES_GetSealImage(const unsigned char* sealData, int sealDataLen, int renderFlag,
                                           unsigned char* image, int* imageLen, int* widthMm, int* heightMm) {
  if (!sealData || sealDataLen <= 0 || renderFlag != 1 || !imageLen || *imageLen < 0 || !widthMm || !heightMm)
    return OES_ERR_PARAMETER;
  oes::SealPicture picture;
  if (oes::parseSeal(sealData, size_t(sealDataLen), picture) != oes::ParseResult::ok) return OES_ERR_NOT_A_SEAL;
  if (!oes::displayablePictureType(picture.type)) return OES_ERR_PICTURE_TYPE;
  if (picture.length > size_t(INT_MAX)) return OES_ERR_NOT_A_SEAL;
  const int needed = int(picture.length);
  const bool fits = image && *imageLen >= needed;
  *imageLen = needed;
  if (image && !fits) return OES_ERR_BUFFER_TOO_SMALL;
  if (fits) memcpy(image, picture.data, picture.length);
  *widthMm = int(picture.widthMm);
  *heightMm = int(picture.heightMm);
  return OES_OK;
}
