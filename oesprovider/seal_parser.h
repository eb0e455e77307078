#pragma once
// Reads an electronic seal in the GM/T 0031 structure:
//   SESeal     ::= SEQUENCE { esealInfo SES_SealInfo, signInfo SES_SignInfo }
//   SealInfo   ::= SEQUENCE { header, esID IA5String, property, picture, extDatas OPTIONAL }
//   header     ::= SEQUENCE { ID IA5String ("ES"), version INTEGER, Vid IA5String }
//   picture    ::= SEQUENCE { type IA5String, data OCTET STRING, width INTEGER, height INTEGER }
//   SignInfo   ::= SEQUENCE { cert OCTET STRING, signatureAlgorithm OBJECT IDENTIFIER, signData BIT STRING }
// Sizes are in millimetres. Nothing beyond the given bytes is read.
#include <cstddef>
#include <cstdint>
#include <string>

namespace oes {

struct SealPicture {
  std::string type;  // as stored, e.g. "png"
  const uint8_t* data = nullptr;
  size_t length = 0;
  long widthMm = 0;
  long heightMm = 0;
};

enum class ParseResult { ok, notASeal };

ParseResult parseSeal(const uint8_t* seal, size_t length, SealPicture& picture);

// Whether the type names a picture format a desktop viewer shows.
bool displayablePictureType(const std::string& type);

}  // namespace oes
