/* Links against the installed Ravenet library; the dialogs need a person at
 * the screen, so the test only builds this program. */
#include <ravenet.h>

int main(int argc, char** argv) {
  (void)argv;
  if (argc > 1) {
    char pin[64];
    uint32_t pin_len = sizeof pin;
    return Ravenet_ShowDialog(pin, &pin_len);
  }
  return 0;
}
