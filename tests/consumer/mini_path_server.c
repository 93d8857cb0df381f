/*
 * A path server in miniature, built by an outside project from the installed package only:
 * it opens the link, says hello, answers the system controller's commands until it is told to
 * quit, and closes the link. Exits 0 when it was told to quit, 1 when the link did not open.
 */
#include <stdio.h>

#include <vekpslink.h>

enum {
    CommandHello = 1,    /* our first echo: the link is open */
    CommandExchange = 7, /* read the calibration word, answer with the two pitch words */
    CommandQuit = 99,    /* echo, close, exit */
};

int main(void) {
    Init();
    Echo_Command(CommandHello);
    for (;;) {
        const int32_t command = Check_Command();
        if (command == 0) {
            /* Check_Command returns 0 at once only when the link did not open. */
            fprintf(stderr, "path server: the link did not open\n");
            return 1;
        }
        if (command == CommandExchange) {
            int32_t calParameters = 0;
            GetBTAlignCalParameters(&calParameters);
            SetDiePitch(calParameters + 1, calParameters + 2);
        }
        Echo_Command(command);
        if (command == CommandQuit) {
            break;
        }
    }
    Close();
    printf("path server: told to quit, link closed\n");
    return 0;
}
