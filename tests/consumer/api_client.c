/*
 * A path server's test in miniature, over the installed controller API (vekctl.h), in C89:
 * greets the path server in the namespace that its argument names, feeds it one cycle of the
 * demo's rule, checks the die it publishes and stops it. Exits 0 when every answer was as
 * expected, 1 otherwise (also after 20 s without an answer).
 */
#include <stdio.h>

#include <vekctl.h>

static int Check(int32_t status, const char* what) {
    if (status != VEKCTL_OK) {
        fprintf(stderr, "api_client: %s: %s: %s\n", what, vekctl_status_name(status),
                vekctl_last_error());
        return 1;
    }
    return 0;
}

int main(int argc, char** argv) {
    static const int32_t info[4] = {10, 20, 30, 40};
    static const int32_t sortStatus0 = 7;
    int32_t nextDie[4] = {0, 0, 0, 0};
    uint32_t count = 0;
    int32_t echo = 0;
    vekctl_link* link = NULL;
    int failed = 0;

    if (argc != 2) {
        fprintf(stderr, "usage: api_client NAMESPACE\n");
        return 2;
    }
    if (Check(vekctl_open(argv[1], VEKCTL_CONTROL, &link), "open")) {
        return 1;
    }
    failed = Check(vekctl_post_until_answered(link, 100, 20000, 250, 1, &echo), "hello") ||
             Check(vekctl_write(link, "VisionAddressInfo", info, 4, 0), "write") ||
             Check(vekctl_write(link, "SortStatus[0]", &sortStatus0, 1, 0), "write") ||
             Check(vekctl_post_until_answered(link, 101, 20000, 0, 1, &echo), "cycle") ||
             Check(vekctl_wait_ready(link, "NextDieReady", 5000), "wait-ready") ||
             Check(vekctl_read(link, "NextDie", nextDie, 4, &count), "read");
    if (!failed && (count != 4 || nextDie[0] != 17 || nextDie[3] != 47)) {
        fprintf(stderr, "api_client: NextDie %d %d %d %d, expected 17 27 37 47\n", (int)nextDie[0],
                (int)nextDie[1], (int)nextDie[2], (int)nextDie[3]);
        failed = 1;
    }
    failed = Check(vekctl_post_until_answered(link, 199, 20000, 0, 1, &echo), "stop") || failed;
    vekctl_close(link);
    if (!failed) {
        printf("api_client: hello, a cycle and stop answered as expected\n");
    }
    return failed;
}
