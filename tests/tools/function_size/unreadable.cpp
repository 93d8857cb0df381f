// A fixture of tools/check_function_size.sh: a file that does not compile, which the check
// must fail on rather than pass unread.

int Broken( {
    return 0;
}
