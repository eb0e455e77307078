/* The e-seal provider interface as this suite calls it: the provider
 * library (liboes.so) exports these three functions with C linkage.
 * Lengths are in bytes; sizes of a seal are in millimetres. */
#ifndef OES_H
#define OES_H

#ifdef __cplusplus
extern "C" {
#endif

#define OES_OK 0
#define OES_ERR_PARAMETER 1        /* a null pointer or a negative length */
#define OES_ERR_NOT_A_SEAL 2       /* the data is not an electronic seal */
#define OES_ERR_PICTURE_TYPE 3     /* the seal's picture is of a type not offered */
#define OES_ERR_BUFFER_TOO_SMALL 4 /* the needed length is reported, nothing written */
#define OES_ERR_NOT_FOUND 5        /* no seal by that identifier */

#if defined(OES_BUILD)
#define OES_EXPORT __attribute__((visibility("default")))
#else
#define OES_EXPORT
#endif

/* The identifiers of the seals the provider holds, each NUL-terminated,
 * the list ended by an empty name. A null list asks for the length. */
OES_EXPORT int OES_GetSealList(unsigned char *list, int *listLen);

/* The DER seal named by `sealId`; a null `seal` asks for the length. */
OES_EXPORT int OES_GetSeal(const unsigned char *sealId, int sealIdLen, unsigned char *seal, int *sealLen);

/* The picture of a DER seal and its size. `renderFlag` 1 asks for the
 * picture as stored. `*imageLen` is the room of `image` on entry and the
 * picture's length on return; a null `image` asks for the length. */
OES_EXPORT int OES_GetSealImage(const unsigned char *sealData, int sealDataLen, int renderFlag, unsigned char *image,
                                int *imageLen, int *widthMm, int *heightMm);

#ifdef __cplusplus
}
#endif

#endif
