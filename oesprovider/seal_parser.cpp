/*
 * Checks a seal's DER layout with one DerWalker per SEQUENCE. Each walker demands its fields in
 * order and nothing left over. Only the picture's type, data and sides are kept, and the
 * signature's content is never verified. SealPicture.data points into the caller's seal bytes, so
 * those bytes must outlive the picture.
 */
#include "seal_parser.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "der_walker.h"

namespace oes {
namespace {

constexpr uint8_t tagInteger = 0x02;
constexpr uint8_t tagBitString = 0x03;
constexpr uint8_t tagOctetString = 0x04;
constexpr uint8_t tagOid = 0x06;
constexpr uint8_t tagIa5String = 0x16;
constexpr uint8_t tagSequence = 0x30;

// Largest side of a seal: larger is not a seal but a mistake.
constexpr long maxSideMm = 1000;

// The view borrows the element's bytes and is not NUL-terminated.
std::string_view text(const DerElement& element) {
  return {reinterpret_cast<const char*>(element.value), element.length};
}

bool readHeader(DerWalker& info) {
  DerElement header, id, version, vendor;
  if (!info.expect(tagSequence, header)) return false;
  DerWalker fields(header);
  long number = 0;
  // The version must be a small non-negative INTEGER, but any such value passes; nothing may
  // follow the vendor field.
  return fields.expect(tagIa5String, id) && text(id) == "ES" && fields.expect(tagInteger, version) &&
         readSmallInteger(version, number) && fields.expect(tagIa5String, vendor) && fields.atEnd();
}

bool readPicture(DerWalker& info, SealPicture& picture) {
  DerElement element, type, data, width, height;
  if (!info.expect(tagSequence, element)) return false;
  DerWalker fields(element);
  if (!fields.expect(tagIa5String, type) || !fields.expect(tagOctetString, data) ||
      !fields.expect(tagInteger, width) || !fields.expect(tagInteger, height) || !fields.atEnd())
    return false;
  if (!readSmallInteger(width, picture.widthMm) || !readSmallInteger(height, picture.heightMm)) return false;
  // Each side must lie from 1 to 1000 mm inclusive.
  if (picture.widthMm <= 0 || picture.heightMm <= 0 || picture.widthMm > maxSideMm || picture.heightMm > maxSideMm)
    return false;
  // A picture with no data is not accepted as a seal.
  if (data.length == 0) return false;
  picture.type.assign(text(type));
  picture.data = data.value;
  picture.length = data.length;
  return true;
}

bool readSealInfo(const DerElement& element, SealPicture& picture) {
  DerWalker info(element);
  DerElement id, property, extensions;
  if (!readHeader(info) || !info.expect(tagIa5String, id) || !info.expect(tagSequence, property) ||
      !readPicture(info, picture))
    return false;
  // After the picture at most one more element, the optional extensions, may follow, with any tag;
  // two or more are refused.
  return info.atEnd() || (info.next(extensions) && info.atEnd());
}

bool readSignInfo(const DerElement& element) {
  DerWalker sign(element);
  DerElement certificate, algorithm, signature;
  // A BIT STRING's first byte counts unused bits, so a length over 1 means at least one byte of
  // signature.
  return sign.expect(tagOctetString, certificate) && sign.expect(tagOid, algorithm) &&
         sign.expect(tagBitString, signature) && signature.length > 1 && sign.atEnd();
}

}  // namespace

ParseResult parseSeal(const uint8_t* seal, size_t length, SealPicture& picture) {
  // Reset first, and filled only from `found` on success, so a failed parse leaves an empty
  // picture.
  picture = SealPicture{};
  if (!seal) return ParseResult::notASeal;
  DerWalker outer(seal, length);
  DerElement top, info, sign;
  // Bytes after the outer SEQUENCE make the data not a seal.
  if (!outer.expect(tagSequence, top) || !outer.atEnd()) return ParseResult::notASeal;
  DerWalker parts(top);
  SealPicture found;
  if (!parts.expect(tagSequence, info) || !readSealInfo(info, found) || !parts.expect(tagSequence, sign) ||
      !readSignInfo(sign) || !parts.atEnd())
    return ParseResult::notASeal;
  picture = found;
  return ParseResult::ok;
}

bool displayablePictureType(const std::string& type) {
  // Matched case-insensitively, so "PNG" passes while "tiff" does not.
  static constexpr std::array<std::string_view, 5> shown = {"png", "jpg", "jpeg", "bmp", "gif"};
  std::string lower(type);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return std::find(shown.begin(), shown.end(), lower) != shown.end();
}

}  // namespace oes
