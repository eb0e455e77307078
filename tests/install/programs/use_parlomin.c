/* A Base64 round trip through the installed Parlomin library. */
#include <parlomin.h>
#include <stdio.h>
#include <string.h>

int main(void) {
  /* The array also holds a terminating zero, which is why only 5 bytes are passed. */
  const unsigned char data[] = "token";
  char text[64];
  uint32_t text_len = sizeof text;
  unsigned char back[64];
  uint32_t back_len = sizeof back;
  /* Five bytes make one full three-byte group plus two left over, which gives 8 characters ending
     in one '='. */
  if (xPemEncode(data, 5, text, &text_len) != 0 || text_len != 8 || strcmp(text, "dG9rZW4=") != 0) {
    fprintf(stderr, "encode gave \"%s\"\n", text);
    return 1;
  }
  /* back_len goes in as the capacity and comes out as the decoded count. */
  if (xPemDecode(text, back, &back_len) != 0 || back_len != 5 || memcmp(back, data, 5) != 0) {
    fprintf(stderr, "decode failed\n");
    return 1;
  }
  return 0;
}
