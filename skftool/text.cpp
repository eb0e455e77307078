/*
 * Text helpers: hex encoding and decoding, names and sentences for SKF result codes, splitting the
 * NUL-separated name lists the library returns, and reading fixed-width character fields.
 * describe_result and explain_result search the same result_names table and share one fallback: a
 * code of 0xFFFF or less that is not in the table is treated as a raw token status word.
 */
#include "text.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace skftool {

namespace {

struct named_code {
  ULONG code;
  const char* name;
  const char* sentence;
};

// Searched in order, and the first row with a matching code wins.
constexpr named_code result_names[] = {
    {SAR_OK, "SAR_OK", "success."},
    {SAR_FAIL, "SAR_FAIL", "the operation failed, or the token's answer could not be used."},
    {SAR_UNKNOWNERR, "SAR_UNKNOWNERR", "the token reported an unknown error."},
    {SAR_NOTSUPPORTYETERR, "SAR_NOTSUPPORTYETERR", "the library does not support this yet."},
    {SAR_INVALIDHANDLEERR, "SAR_INVALIDHANDLEERR",
     "a handle was not valid, or the device is not authenticated for this."},
    {SAR_INVALIDPARAMERR, "SAR_INVALIDPARAMERR", "an argument was missing, too long or out of range."},
    {SAR_NAMELENERR, "SAR_NAMELENERR", "the name is longer than the token takes."},
    {SAR_MODULUSLENERR, "SAR_MODULUSLENERR", "the key or hash length is not one the operation takes."},
    {SAR_MEMORYERR, "SAR_MEMORYERR", "the library ran out of memory."},
    {SAR_TIMEOUTERR, "SAR_TIMEOUTERR", "the operation timed out."},
    {SAR_INDATALENERR, "SAR_INDATALENERR", "the data is too long, or reaches past what the token addresses."},
    {SAR_INDATAERR, "SAR_INDATAERR", "the token refused the data."},
    {SAR_HASHNOTEQUALERR, "SAR_HASHNOTEQUALERR", "the signature or hash does not match the data."},
    {SAR_KEYNOTFOUNTERR, "SAR_KEYNOTFOUNTERR", "the token holds no such key."},
    {SAR_CERTNOTFOUNTERR, "SAR_CERTNOTFOUNTERR", "the container holds no such certificate."},
    {SAR_BUFFER_TOO_SMALL, "SAR_BUFFER_TOO_SMALL", "the result did not fit the buffer."},
    {SAR_NOT_EVENTERR, "SAR_NOT_EVENTERR", "the wait was cancelled."},
    {SAR_DEVICE_REMOVED, "SAR_DEVICE_REMOVED", "the token is not present or cannot be reached."},
    {SAR_PIN_INCORRECT, "SAR_PIN_INCORRECT", "the PIN is wrong; the try was counted."},
    {SAR_PIN_LOCKED, "SAR_PIN_LOCKED", "the PIN is locked; the administrator must unblock it."},
    {SAR_APPLICATION_EXISTS, "SAR_APPLICATION_EXISTS", "an application of that name exists already."},
    {SAR_USER_NOT_LOGGED_IN, "SAR_USER_NOT_LOGGED_IN", "the PIN that allows this has not been verified."},
    {SAR_APPLICATION_NOT_EXISTS, "SAR_APPLICATION_NOT_EXISTS", "the token has no such application or container."},
    {SAR_FILE_ALREADY_EXIST, "SAR_FILE_ALREADY_EXIST", "a file of that name exists already."},
    {SAR_NO_ROOM, "SAR_NO_ROOM", "the token has no room left for this."},
    {SAR_FILE_NOT_EXIST, "SAR_FILE_NOT_EXIST", "the application has no such file."},
    {XAR_USER_NOT_VERIFIED, "XAR_USER_NOT_VERIFIED", "the user PIN must be verified before key pairs are used."},
    {XAR_TOKEN_WAITING, "XAR_TOKEN_WAITING", "the token is still waiting for the user or a finger."},
    {XAR_STATUS_6F02_6F0C, "XAR_STATUS_6F02_6F0C", "the wait was cancelled, or the token gave up on it."},
};

// Returns -1 for any character that is not a hex digit, which makes from_hex reject the whole
// text.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string to_hex(const uint8_t* data, size_t length) {
  // to_hex always writes uppercase, two characters per byte.
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) {
    // The high nibble comes first: 0xA5 becomes "A5".
    out += digits[data[i] >> 4];
    out += digits[data[i] & 0x0F];
  }
  return out;
}

std::optional<std::vector<uint8_t>> from_hex(const std::string& text) {
  std::vector<uint8_t> out;
  int high = -1;
  for (char c : text) {
    // Spaces and colons are skipped anywhere, even between the two digits of one byte, so "AB:CD"
    // and "A B C D" both give {0xAB, 0xCD}.
    if (c == ' ' || c == ':') continue;
    const int v = hex_value(c);
    if (v < 0) return std::nullopt;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  // An odd number of digits leaves a half byte and fails; empty text gives an empty vector.
  if (high >= 0) return std::nullopt;
  return out;
}

std::string describe_result(ULONG code) {
  char number[16];
  snprintf(number, sizeof number, "0x%08X", code);
  for (const named_code& row : result_names)
    if (row.code == code) return std::string(number) + " (" + row.name + ")";
  // Status words without a code of their own come back as they are.
  if (code <= 0xFFFF) {
    char status[48];
    // For example, 0x6A82 becomes "0x00006A82 (token status 6A82)".
    snprintf(status, sizeof status, "%s (token status %04X)", number, static_cast<unsigned>(code));
    return status;
  }
  return number;
}

const char* explain_result(ULONG code) {
  for (const named_code& row : result_names)
    if (row.code == code) return row.sentence;
  if (code <= 0xFFFF) return "the token answered with this status word.";
  return "the library reported an error of its own.";
}

// Splits a list of NUL-terminated names that ends at an empty name or at length. For "A\0BC\0\0"
// with length 6, at goes from 0 to 2 to 5, where it finds the final NUL, giving {"A","BC"}.
std::vector<std::string> split_name_list(const char* list, size_t length) {
  std::vector<std::string> names;
  size_t at = 0;
  while (at < length && list[at] != '\0') {
    // strnlen stops at length, so a last name with no terminator is still taken whole.
    const size_t n = strnlen(list + at, length - at);
    names.emplace_back(list + at, n);
    at += n + 1;
  }
  return names;
}

// Stops at the first NUL or at width, so a field that fills its full width with no NUL is read
// whole.
std::string field_text(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

}  // namespace skftool
