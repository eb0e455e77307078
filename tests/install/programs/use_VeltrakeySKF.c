/* Lists the tokens through the installed SKF library; the test's virtual
 * token must be among them. */
#include <skf.h>
#include <stdio.h>
#include <string.h>

int main(void) {
  char names[1024];
  ULONG size = sizeof names;
  memset(names, 0, sizeof names);
  ULONG rv = SKF_EnumDev(TRUE, names, &size);
  if (rv != SAR_OK) {
    fprintf(stderr, "SKF_EnumDev: 0x%08X\n", (unsigned)rv);
    return 1;
  }
  for (const char* name = names; name < names + size && *name; name += strlen(name) + 1) {
    if (strstr(name, "INST0001")) return 0;
  }
  fprintf(stderr, "the virtual token is not listed\n");
  return 1;
}
